# rovik_add_subdirectories(): adds every direct subfolder that has a CMakeLists.txt, in name
# order, so a new suite or tool is one new folder and no shared list to edit.
macro(rovik_add_subdirectories)
    file(GLOB _rovik_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT _rovik_children)
    foreach(_rovik_child IN LISTS _rovik_children)
        if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_rovik_child}/CMakeLists.txt)
            add_subdirectory(${_rovik_child})
        endif()
    endforeach()
endmacro()
