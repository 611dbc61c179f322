# vyr_proto_library(<target> PROTOS a.proto b.proto ...)
# Generates C++ for the given .proto files (relative to the calling folder) at build
# time and builds them into a static library. The calling folder is the import root,
# so schemas of one family import each other by bare file name.
function(vyr_proto_library target)
  cmake_parse_arguments(ARG "" "" "PROTOS;DEPENDS" ${ARGN})
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
  file(MAKE_DIRECTORY "${out_dir}")
  set(sources)
  set(proto_paths)
  foreach(proto ${ARG_PROTOS})
    get_filename_component(stem "${proto}" NAME_WE)
    set(abs "${CMAKE_CURRENT_SOURCE_DIR}/${proto}")
    list(APPEND proto_paths "${abs}")
    list(APPEND sources "${out_dir}/${stem}.pb.cc" "${out_dir}/${stem}.pb.h")
  endforeach()
  add_custom_command(
    OUTPUT ${sources}
    COMMAND protobuf::protoc --proto_path=${CMAKE_CURRENT_SOURCE_DIR}
            --cpp_out=${out_dir} ${proto_paths}
    DEPENDS ${proto_paths} protobuf::protoc
    COMMENT "Generating C++ for ${target}"
    VERBATIM)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} SYSTEM PUBLIC "${out_dir}")
  target_link_libraries(${target} PUBLIC protobuf::libprotobuf PRIVATE vyr_generated_options)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
