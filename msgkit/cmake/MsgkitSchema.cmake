# msgkit_schema_library(<target> PROTOS a.proto ... [IMPORTS <schema target> ...])
# Generates a builder-style schema library: protoc's C++ classes for the given .proto
# files (relative to the calling folder, which is their import root), completed by the
# msgkit plugin with the family's interface (builders, parse entry points, description,
# hash, equality, JSON form, schema root). IMPORTS names the schema libraries whose
# files these import by bare file name.
include_guard(GLOBAL)

set(MSGKIT_PROTO_DIR "${CMAKE_CURRENT_LIST_DIR}/../proto" CACHE INTERNAL "")

function(msgkit_schema_library target)
  cmake_parse_arguments(ARG "" "" "PROTOS;IMPORTS" ${ARGN})
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
  file(MAKE_DIRECTORY "${out_dir}")
  set(sources)
  set(proto_paths)
  foreach(proto ${ARG_PROTOS})
    get_filename_component(stem "${proto}" NAME_WE)
    list(APPEND proto_paths "${CMAKE_CURRENT_SOURCE_DIR}/${proto}")
    list(APPEND sources "${out_dir}/${stem}.pb.cc" "${out_dir}/${stem}.pb.h")
  endforeach()
  set(import_paths)
  set(import_protos)
  foreach(import ${ARG_IMPORTS})
    list(APPEND import_paths "--proto_path=$<TARGET_PROPERTY:${import},MSGKIT_PROTO_DIR>")
    list(APPEND import_protos "$<TARGET_PROPERTY:${import},MSGKIT_PROTOS>")
  endforeach()
  # The plugin is a sanitized build in test builds; what it leaves allocated at exit
  # is protobuf's own and not worth failing the build over.
  add_custom_command(
    OUTPUT ${sources}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:protobuf::protoc>
            --proto_path=${CMAKE_CURRENT_SOURCE_DIR} ${import_paths}
            --proto_path=${MSGKIT_PROTO_DIR}
            --cpp_out=${out_dir}
            --plugin=protoc-gen-msgkit=$<TARGET_FILE:protoc-gen-msgkit>
            --msgkit_out=${out_dir}
            ${proto_paths}
    DEPENDS ${proto_paths} ${import_protos} "${MSGKIT_PROTO_DIR}/msgkit_options.proto"
            protobuf::protoc protoc-gen-msgkit
    COMMENT "Generating builder-style C++ for ${target}"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_library(${target} STATIC ${sources})
  set_target_properties(${target} PROPERTIES
    MSGKIT_PROTO_DIR "${CMAKE_CURRENT_SOURCE_DIR}"
    MSGKIT_PROTOS "${proto_paths}"
    POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} SYSTEM PUBLIC "${out_dir}")
  target_link_libraries(${target} PUBLIC msgkit ${ARG_IMPORTS} PRIVATE vyr_generated_options)
endfunction()
