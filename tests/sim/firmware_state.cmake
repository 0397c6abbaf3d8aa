# A reset of the MCU (vboard::Board::reset_firmware) restarts main on a fresh stack and sets up
# the static outputs again, but does not run the C++ static constructors again. So the firmware
# may keep no state in static storage beyond what the board sets up again: the LED's output.
# Any other writable object (a global, a static member, a function-local static) would survive a
# reset on the virtual board while the car loses it, and fails this check.
#   cmake -DNM=nm -DLIBS="a.a;b.a" -P firmware_state.cmake
set(allowed led1)
execute_process(COMMAND "${NM}" -C -f sysv ${LIBS} OUTPUT_VARIABLE symbols RESULT_VARIABLE code)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBS}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(found "")
foreach(line ${lines})
    if(line MATCHES "^([^|]+)\\|[^|]*\\|[^|]*\\| *OBJECT\\|[^|]*\\|[^|]*\\|(\\.bss|\\.data)")
        string(STRIP "${CMAKE_MATCH_1}" name)
        if(name MATCHES "^(__odr_asan|__asan|__ubsan|\\.L)")
            continue()
        endif()
        list(FIND allowed "${name}" known)
        if(known EQUAL -1)
            list(APPEND found "${name}")
        endif()
    endif()
endforeach()
if(found)
    message(FATAL_ERROR "the firmware keeps state in static storage that a reset would not set "
                        "up again: ${found}")
endif()
message(STATUS "static storage of the firmware: ${allowed} only")
