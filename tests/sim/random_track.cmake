# carsim --track random:SEED --write-track FILE, then the same drive on the file and on the
# random track give the same cycles.
#   cmake -DCARSIM=path -DOUT=dir -P random_track.cmake
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND "${CARSIM}" --track random:5 --write-track "${OUT}/random5.json"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT out MATCHES "wrote +.*random5.json \\(random:5, ")
    message(FATAL_ERROR "writing the track failed (${code}):\n${out}\n${err}")
endif()
foreach(track "random:5" "${OUT}/random5.json")
    string(MD5 dir "${track}")
    execute_process(COMMAND "${CARSIM}" --track "${track}" --seconds 3 --csv --no-pictures
                            --out "${OUT}/${dir}"
                    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT code EQUAL 0)
        message(FATAL_ERROR "the drive on ${track} failed (${code}):\n${out}\n${err}")
    endif()
    list(APPEND dirs "${OUT}/${dir}")
endforeach()
list(GET dirs 0 a)
list(GET dirs 1 b)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${a}/cycles.csv" "${b}/cycles.csv"
                RESULT_VARIABLE differ)
if(differ)
    message(FATAL_ERROR "the drive on the written file differs from the drive on random:5")
endif()
