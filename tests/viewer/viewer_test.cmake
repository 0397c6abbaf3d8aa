# Writes the replay page of a short run that leaves the track, then runs viewer_test.mjs on it.
# The screenshot stays in OUT/screenshot.png for a person to look at.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(
    COMMAND ${CARSIM} --track tight --key S6@0.1 --laps 2 --no-pictures --html ${OUT}/replay.html
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${OUT}/replay.html)
    message(FATAL_ERROR "carsim --html failed (${rc}):\n${out}\n${err}")
endif()
if(NOT NODE OR NOT EXISTS ${TEST_DIR}/node_modules/playwright-core)
    message(FATAL_ERROR "the browser test needs Node.js and its pinned npm packages: run "
                        "scripts/test, or: source scripts/lib/deps.sh && "
                        "ensure_npm_packages tests/viewer")
endif()
execute_process(COMMAND ${NODE} ${TEST_DIR}/viewer_test.mjs ${OUT}/replay.html
                        ${OUT}/screenshot.png
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the replay viewer test failed")
endif()
