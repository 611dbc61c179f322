# Compile options shared by every target of the project.
add_library(vyr_options INTERFACE)
target_compile_options(vyr_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow=local
  -Wnon-virtual-dtor -Woverloaded-virtual)
if(VYR_WERROR)
  target_compile_options(vyr_options INTERFACE -Werror)
endif()

if(VYR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Generated protobuf sources are not ours to keep warning-free.
add_library(vyr_generated_options INTERFACE)
target_compile_options(vyr_generated_options INTERFACE -w)
