# With VYR_FUZZ every target of the build carries the fuzzer's coverage instrumentation,
# not only the harnesses: the branches worth steering towards are in the code under
# test, and a fuzzer that sees only its harness mutates blind.
if(VYR_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# vyr_add_fuzz_target(<name> SOURCES ... LIBS ... [CORPUS <dir>])
# With VYR_FUZZ (clang) the target is a libFuzzer binary. Otherwise it is built with
# a small driver that replays the corpus, registered as a test when BUILD_TESTING is
# on, so every target keeps compiling and its corpus keeps passing in the test run.
function(vyr_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  set(target fuzz_${name})
  if(VYR_FUZZ)
    add_executable(${target} ${ARG_SOURCES})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    add_executable(${target} ${ARG_SOURCES} "${PROJECT_SOURCE_DIR}/fuzz/ReplayMain.cpp")
    if(ARG_CORPUS AND BUILD_TESTING)
      add_test(NAME ${target}_replay COMMAND ${target} "${ARG_CORPUS}")
    endif()
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} vyr_options)
endfunction()
