# Runs a command and checks its exit code and what it printed on stderr.
#   cmake -DCOMMAND="prog|arg|arg" -DEXPECT_CODE=2 -DEXPECT_STDERR=regex [-DWORKDIR=dir]
#         -P expect_exit.cmake
# Arguments are separated by "|" so that they may contain ';' or spaces.
string(REPLACE "|" ";" command "${COMMAND}")
if(NOT WORKDIR)
    set(WORKDIR ".")
endif()
execute_process(COMMAND ${command} WORKING_DIRECTORY "${WORKDIR}"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT "${code}" STREQUAL "${EXPECT_CODE}")
    message(FATAL_ERROR "exit code ${code}, expected ${EXPECT_CODE}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(DEFINED EXPECT_STDERR AND NOT err MATCHES "${EXPECT_STDERR}")
    message(FATAL_ERROR "stderr does not match \"${EXPECT_STDERR}\":\n${err}")
endif()
if(err MATCHES "runtime error:|AddressSanitizer|LeakSanitizer")
    message(FATAL_ERROR "sanitizer report:\n${err}")
endif()
message(STATUS "exit code ${code} as expected\n${err}")
