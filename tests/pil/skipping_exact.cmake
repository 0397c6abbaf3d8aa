# The car's image with idle skipping and without: every pin edge at the same microsecond (the
# VCDs are the same file), and the skipping run skipped most of the time.
#   cmake -DCARSIM=path -DIMAGE=elf -DOUT=dir -P skipping_exact.cmake
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
foreach(run skipping plain)
    set(extra "")
    if(run STREQUAL plain)
        set(extra --no-idle-skip)
    endif()
    execute_process(COMMAND "${CARSIM}" --firmware "${IMAGE}" --seconds 0.5 --no-pictures
                            --vcd "${OUT}/${run}.vcd" --json --out "${OUT}/${run}" ${extra}
                    RESULT_VARIABLE code OUTPUT_VARIABLE out_${run} ERROR_VARIABLE err)
    if(NOT code EQUAL 0)
        message(FATAL_ERROR "carsim (${run}) failed with ${code}:\n${out_${run}}\n${err}")
    endif()
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}/skipping.vcd"
                        "${OUT}/plain.vcd" RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
    message(FATAL_ERROR "the pins differ with idle skipping: compare ${OUT}/skipping.vcd and "
                        "${OUT}/plain.vcd")
endif()
if(NOT out_skipping MATCHES "\"skipped_s\": 0\\.[3-4]")
    message(FATAL_ERROR "the car's image should skip most of its time:\n${out_skipping}")
endif()
message(STATUS "the same pins with and without idle skipping")
