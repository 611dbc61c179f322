# Compile options shared by every target of the project.
add_library(vyr_options INTERFACE)
target_compile_options(vyr_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow=local
  -Wnon-virtual-dtor -Woverloaded-virtual)
if(VYR_WERROR)
  target_compile_options(vyr_options INTERFACE -Werror)
endif()
# GCC 12's optimizer reports libstdc++'s own string and variant code (a literal joined to a
# string, a variant moved) as overlapping copies and unset members; optimized builds
# would fail on code that is sound, so those two checks are left to unoptimized builds.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(vyr_options INTERFACE
    "$<$<NOT:$<CONFIG:Debug>>:-Wno-restrict;-Wno-maybe-uninitialized>")
endif()

if(VYR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Generated protobuf sources are not ours to keep warning-free.
add_library(vyr_generated_options INTERFACE)
target_compile_options(vyr_generated_options INTERFACE -w)
