# The GNU debugger (gdb-multiarch, batch mode) on the car's image in the world through carsim's
# debug server: a reset while the chip waits at reset, a breakpoint at main and a step over a
# line, a global printed, a breakpoint in the software PWM's period interrupt with the
# backtrace through the exception frame, a watchpoint on the platform's critical section depth,
# the xPSR and an FP register, the
# simulated time, a detach; then the drive ends as the same drive without the debugger does.
#   cmake -DCARSIM=path -DGDB=path -DIMAGE=elf -DPORT=n -DOUT=dir -P gdb_session.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/wait_for_file.cmake)
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
set(drive --seconds 1 --no-pictures --json)

execute_process(COMMAND "${CARSIM}" --firmware "${IMAGE}" ${drive} --out "${OUT}/plain"
                OUTPUT_FILE "${OUT}/plain.json" RESULT_VARIABLE code)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "the drive without the debugger failed with ${code}")
endif()

# The debugger starts the debugged drive itself and connects once the server listens.
set(server "${CARSIM} --firmware ${IMAGE} --seconds 1 --no-pictures --json --out ${OUT}/debugged --gdb 127.0.0.1:${PORT} > ${OUT}/debugged.json 2> ${OUT}/debugged.err &")
execute_process(
    COMMAND "${GDB}" --batch --nx "${IMAGE}"
            -ex "set pagination off"
            -ex "set confirm off"
            -ex "shell ${server}"
            -ex "shell for i in 1 2 3 4 5 6 7 8 9 10; do grep -q 'debug server' ${OUT}/debugged.err 2>/dev/null && break; sleep 0.5; done"
            -ex "target remote 127.0.0.1:${PORT}"
            -ex "monitor reset"
            -ex "break main"
            -ex "continue"
            -ex "next"
            -ex "print led1"
            -ex "break SoftPWM::TickerInterrapt"
            -ex "continue"
            -ex "backtrace"
            -ex "delete"
            -ex "watch -l 'hal::(anonymous namespace)::g_critical_depth'"
            -ex "continue"
            -ex "delete"
            -ex "info registers xpsr"
            -ex "print $s0"
            -ex "monitor time"
            -ex "detach"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code TIMEOUT 300)
file(WRITE "${OUT}/gdb.log" "${out}\n${err}")
if(NOT code EQUAL 0)
    message(FATAL_ERROR "gdb failed with ${code}:\n${out}\n${err}")
endif()
foreach(expect "Breakpoint 1, main" "Breakpoint 2, SoftPWM::TickerInterrapt"
               "<signal handler called>" "Old value = " "xpsr +0x[0-9a-f]+"
               "\\$[0-9]+ = [-0-9.e]+" "[0-9]+\\.[0-9]+ s" "detached")
    if(NOT "${out}\n${err}" MATCHES "${expect}")
        message(FATAL_ERROR "no '${expect}' in what gdb printed:\n${out}\n${err}")
    endif()
endforeach()

# The debugged drive goes on to its end after the detach.
wait_for_file("${OUT}/debugged.json" "}[ \n]*$" 120 debugged)
file(READ "${OUT}/plain.json" plain)
# Everything but the emulator's own effort: its times, and how often it started the core (every
# stop for the debugger is a start more).
foreach(field cpu_s wall_s realtime_factor realtime_measured files)
    string(JSON plain REMOVE "${plain}" ${field})
    string(JSON debugged REMOVE "${debugged}" ${field})
endforeach()
string(JSON plain REMOVE "${plain}" processor slices)
string(JSON debugged REMOVE "${debugged}" processor slices)
if(NOT plain STREQUAL debugged)
    message(FATAL_ERROR "the debugged drive differs from the plain one:\n${debugged}\n---\n${plain}")
endif()
