# Test helpers: one line to add a test beside what it tests.
find_package(GTest REQUIRED)
include(GoogleTest)

# rovik_gtest(<name> SOURCES <files...> LIBS <libs...>): linked with the tests' own main
# (rovik_test_main, tests/CMakeLists.txt).
function(rovik_gtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    rovik_strict(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock rovik_test_main)
    # A sanitizer report is a failure even where the run would otherwise go on.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
        PROPERTIES FAIL_REGULAR_EXPRESSION "runtime error:|AddressSanitizer|LeakSanitizer")
endfunction()

# rovik_benchmark(<name> SOURCES <files...> LIBS <libs...>): built in every host build, run by hand
# or by scripts/bench; never part of the pass/fail test run.
function(rovik_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    find_package(benchmark REQUIRED)
    add_executable(${name} ${ARG_SOURCES})
    rovik_strict(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
