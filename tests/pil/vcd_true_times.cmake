# The car's image writes a VCD as a logic analyser on the car would record it: the camera's
# clock pulses have their own widths (a few hundred ns, none of zero width), and a standard
# UART decoder (sigrok's) reads the Bluetooth line from its first byte as the bytes the car sent.
#   cmake -DCARSIM=path -DIMAGE=elf -DSIGROK=sigrok-cli -DPYTHON=python3 -DOUT=dir
#         -P vcd_true_times.cmake
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
set(vcd "${OUT}/run.vcd")
execute_process(COMMAND "${CARSIM}" --firmware "${IMAGE}" --seconds 0.3 --no-pictures --csv
                        --out "${OUT}" --vcd "${vcd}"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "carsim failed with ${code}:\n${out}\n${err}")
endif()

execute_process(COMMAND "${PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/vcd_pulses.py" "${vcd}"
                        camera_clk_PTA26
                RESULT_VARIABLE code OUTPUT_VARIABLE pulses ERROR_VARIABLE err
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT code EQUAL 0 OR NOT pulses MATCHES "pulses ([0-9]+) shortest_ns ([0-9]+) zero_width ([0-9]+)")
    message(FATAL_ERROR "camera clock pulses not read (${code}):\n${pulses}\n${err}")
endif()
if(CMAKE_MATCH_1 LESS 1000 OR CMAKE_MATCH_2 LESS 50 OR CMAKE_MATCH_2 GREATER 999
   OR NOT CMAKE_MATCH_3 EQUAL 0)
    message(FATAL_ERROR "camera clock pulses should be sub-microsecond and never of zero "
                        "width: ${pulses}")
endif()

execute_process(COMMAND "${SIGROK}" -I vcd -i "${vcd}" -P uart:rx=bt_tx_PTC4:baudrate=115200
                        -A uart=rx-data
                RESULT_VARIABLE code OUTPUT_VARIABLE decoded ERROR_VARIABLE err)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "sigrok-cli failed with ${code}:\n${err}")
endif()
string(REGEX MATCHALL "[0-9A-F][0-9A-F]\n" bytes "${decoded}")
string(REPLACE "\n" "" bytes "${bytes}")
string(TOLOWER "${bytes}" bytes)
file(READ "${OUT}/bt_tx.bin" sent HEX)
string(REPLACE ";" "" bytes "${bytes}")
string(LENGTH "${sent}" sent_length)
if(sent_length LESS 40 OR NOT bytes STREQUAL sent)
    message(FATAL_ERROR "the UART decoder read\n${bytes}\nthe car sent\n${sent}")
endif()
message(STATUS "${pulses}; ${sent_length} hex digits decoded as sent")
