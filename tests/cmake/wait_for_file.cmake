# wait_for_file(<path> <regex> <seconds> <variable>): reads <path> every half second until its
# text matches <regex> or <seconds> have passed (a program in the background is still writing
# it), and leaves the last text read in <variable>.
function(wait_for_file path regex seconds variable)
    math(EXPR tries "${seconds} * 2")
    set(text "")
    foreach(i RANGE ${tries})
        if(EXISTS "${path}")
            file(READ "${path}" text)
        endif()
        if(text MATCHES "${regex}")
            break()
        endif()
        execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.5)
    endforeach()
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()
