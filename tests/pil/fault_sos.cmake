# The car's platform after a hard fault, on the emulated K66F: the image from the target build
# (target/fault_image) loads from a reserved address; the platform's HardFault handler writes
# its fatal message on the first serial port opened (the Bluetooth link, UART1 on PTC4) and
# blinks SOS on the red LED (PTC9, active low) for ever. Checks the text and the sequence of
# the first SOS: nine flashes, three short, three long, three short, a dot's gap between them.
# The emulator shows the sequence; only the chip shows the busy-loop's true timing, so lengths
# are checked against each other, not against 150 ms.
#   cmake -DCARSIM=path -DIMAGE=elf -DOUT=dir -P fault_sos.cmake
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
set(log "${OUT}/uart.log")
set(vcd "${OUT}/pins.vcd")
# One SOS is 24 dot lengths (nine flashes and their gaps); 5 s holds it with the emulated core's
# timing, and not the next one, which follows a pause of six dots.
execute_process(COMMAND "${CARSIM}" --firmware "${IMAGE}" --seconds 5 --no-pictures
                        --run-after-fatal
                        --uart-log "${log}" --vcd "${vcd}" --vcd-pins PTC9 --out "${OUT}/run"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "carsim failed with ${code}:\n${out}\n${err}")
endif()
if(NOT out MATCHES "fault +HardFault \\(escalated from BusFault[^\n]* at 0x40001000")
    message(FATAL_ERROR "no HardFault escalated from the bus error in the summary:\n${out}")
endif()

file(READ "${log}" text)
set(expected "UART1 PTC4: fault image: load from 0x40001000\\n\\nfatal error: hard fault\\n\n")
if(NOT text STREQUAL expected)
    message(FATAL_ERROR "UART log:\n${text}\nexpected:\n${expected}")
endif()

# The LED's pin: "#<ns>" lines give the time of the value lines ("0!", "1!") after them.
file(STRINGS "${vcd}" lines)
set(now 0)
set(level "")
set(on_at "")
set(flashes "")  # on-time of each flash, ns
set(gaps "")     # off-time between flashes, ns
set(off_at "")
foreach(line IN LISTS lines)
    if(line MATCHES "^#([0-9]+)$")
        set(now ${CMAKE_MATCH_1})
    elseif(line MATCHES "^([01])!$")
        set(new ${CMAKE_MATCH_1})
        if(level STREQUAL "1" AND new STREQUAL "0")
            set(on_at ${now})
            if(NOT off_at STREQUAL "")
                math(EXPR gap "${now} - ${off_at}")
                list(APPEND gaps ${gap})
            endif()
        elseif(level STREQUAL "0" AND new STREQUAL "1" AND NOT on_at STREQUAL "")
            math(EXPR length "${now} - ${on_at}")
            list(APPEND flashes ${length})
            set(off_at ${now})
        endif()
        set(level ${new})
    endif()
endforeach()

list(LENGTH flashes count)
if(NOT count EQUAL 9)
    message(FATAL_ERROR "PTC9 flashed ${count} times (${flashes} ns), not nine: SOS is 3 + 3 + 3")
endif()
# The shortest flash is a dot; a dash is three dots, a gap one.
set(dot ${flashes})
list(SORT dot COMPARE NATURAL)
list(GET dot 0 dot)
math(EXPR tolerance "${dot} / 20")
set(pattern "")
foreach(length IN LISTS flashes)
    math(EXPR dot_error "${length} - ${dot}")
    math(EXPR dash_error "${length} - 3 * ${dot}")
    if(dot_error LESS_EQUAL tolerance AND dot_error GREATER_EQUAL -${tolerance})
        string(APPEND pattern "s")
    elseif(dash_error LESS_EQUAL tolerance AND dash_error GREATER_EQUAL -${tolerance})
        string(APPEND pattern "L")
    else()
        string(APPEND pattern "?")
    endif()
endforeach()
if(NOT pattern STREQUAL "sssLLLsss")
    message(FATAL_ERROR "PTC9's flashes are ${pattern} (${flashes} ns), not sssLLLsss (SOS)")
endif()
foreach(gap IN LISTS gaps)
    math(EXPR gap_error "${gap} - ${dot}")
    if(gap_error GREATER tolerance OR gap_error LESS -${tolerance})
        message(FATAL_ERROR "a gap of ${gap} ns between flashes, not a dot (${dot} ns): ${gaps}")
    endif()
endforeach()
message(STATUS "${text}PTC9: ${pattern}, dot ${dot} ns")
