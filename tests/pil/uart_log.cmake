# An image that is not the car prints on UART0 (PTB17), echoes serial input and reports a
# button: carsim --firmware runs it for --seconds and writes every UART's bytes to --uart-log.
#   cmake -DCARSIM=path -DIMAGE=elf -DOUT=dir -P uart_log.cmake
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
set(log "${OUT}/uart.log")
execute_process(COMMAND "${CARSIM}" --firmware "${IMAGE}" --seconds 0.05 --no-pictures
                        --uart-log "${log}" --serial-input "PTB16@0.01:ok\\n"
                        --input PTA4=0@0.02 --json
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "carsim failed with ${code}:\n${out}\n${err}")
endif()
file(READ "${log}" text)
set(expected "UART0 PTB17: hello\\n[o][k][\\n]button\\n\n")
if(NOT text STREQUAL expected)
    message(FATAL_ERROR "UART log:\n${text}\nexpected:\n${expected}")
endif()
if(NOT out MATCHES "\"skipped_s\": 0\\.04")
    message(FATAL_ERROR "an image that waits in a polling loop should skip nearly all its time:\n${out}")
endif()
message(STATUS "${text}")
