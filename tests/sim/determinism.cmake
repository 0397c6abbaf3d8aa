# Two runs of the same scenario and seed must write byte-identical files; a third run with
# another seed must not (so the comparison is not vacuous).
#   cmake -DCARSIM=path -DSCENARIO=file -DOUT=dir -P determinism.cmake
set(files cycles.csv bt_tx.bin run.vcd)
foreach(run a b c)
    set(seed 11)
    if(run STREQUAL "c")
        set(seed 12)
    endif()
    file(REMOVE_RECURSE "${OUT}/${run}")
    execute_process(
        COMMAND "${CARSIM}" --scenario "${SCENARIO}" --seed ${seed} --csv --no-pictures
                --out "${OUT}/${run}" --vcd "${OUT}/${run}/run.vcd" --vcd-window 0.5:1.5
        RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT code EQUAL 0)
        message(FATAL_ERROR "run ${run} failed with ${code}:\n${out}\n${err}")
    endif()
    foreach(f ${files})
        if(NOT EXISTS "${OUT}/${run}/${f}")
            message(FATAL_ERROR "run ${run} wrote no ${f}")
        endif()
    endforeach()
endforeach()
foreach(f ${files})
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${OUT}/a/${f}" "${OUT}/b/${f}"
                    RESULT_VARIABLE differ)
    if(differ)
        message(FATAL_ERROR "${f} differs between two runs with the same seed")
    endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${OUT}/a/cycles.csv"
                        "${OUT}/c/cycles.csv" RESULT_VARIABLE differ)
if(NOT differ)
    message(FATAL_ERROR "cycles.csv is the same with another seed: the noise is not seeded")
endif()
message(STATUS "identical: ${files}")
