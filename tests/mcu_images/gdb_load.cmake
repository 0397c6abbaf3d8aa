# A debugger programs the emulated chip's flash with `load`, as through a probe: k66frun starts
# with one image (ftm_capture) and waits at reset; gdb-multiarch loads another (ftm_epwm)
# through the server's vFlash packets, resets the chip and lets it run; what runs and prints
# is the loaded image.
#   cmake -DK66FRUN=path -DGDB=path -DFIRST=elf -DLOADED=elf -DPORT=n -DOUT=dir -P gdb_load.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/wait_for_file.cmake)
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
set(server "${K66FRUN} ${FIRST} --seconds 1 --gdb 127.0.0.1:${PORT} > ${OUT}/run.out 2> ${OUT}/run.err &")
execute_process(
    COMMAND "${GDB}" --batch --nx "${LOADED}"
            -ex "set confirm off"
            -ex "shell ${server}"
            -ex "shell for i in 1 2 3 4 5 6 7 8 9 10; do grep -q 'debug server' ${OUT}/run.err 2>/dev/null && break; sleep 0.5; done"
            -ex "target remote 127.0.0.1:${PORT}"
            -ex "load"
            -ex "monitor reset"
            -ex "continue"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code TIMEOUT 120)
if(NOT code EQUAL 0 OR NOT "${out}${err}" MATCHES "Transfer rate" OR
   NOT "${out}${err}" MATCHES "exited normally")
    message(FATAL_ERROR "gdb (${code}) did not load and run the image:\n${out}\n${err}")
endif()
wait_for_file("${OUT}/run.err" "k66frun: [0-9.]+ s emulated" 20 run)
if(NOT run MATCHES "UART0 PTB17: epwm\nperiods 20")
    message(FATAL_ERROR "the loaded image did not run:\n${run}")
endif()
