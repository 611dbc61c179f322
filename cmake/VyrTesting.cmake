include(GoogleTest)

# vyr_add_test(<target> SOURCES ... LIBS ...)
# One GoogleTest executable, registered with ctest test by test. Callers sit inside an
# if(BUILD_TESTING) block (or a tests/ folder added only then), so that their own
# settings on the target are skipped with it.
function(vyr_add_test target)
  if(NOT BUILD_TESTING)
    message(FATAL_ERROR "vyr_add_test(${target}) is reached with BUILD_TESTING off")
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main vyr_options)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
