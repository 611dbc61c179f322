# vyr_proto_library(<target> PROTOS a.proto b.proto ... [UNUSED_IMPORTS file:import ...])
# Generates C++ for the given .proto files (relative to the calling folder) at build
# time and builds them into a static library. The calling folder is the import root,
# so schemas of one family import each other by bare file name. UNUSED_IMPORTS names
# the imports a schema keeps though it uses no type of them; protoc's warning about
# exactly those is not shown.
set(VYR_RUN_PROTOC "${CMAKE_CURRENT_LIST_DIR}/RunProtoc.cmake")

function(vyr_proto_library target)
  cmake_parse_arguments(ARG "" "" "PROTOS;DEPENDS;UNUSED_IMPORTS" ${ARGN})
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
  list(JOIN ARG_UNUSED_IMPORTS "," unused_imports)
  add_custom_command(
    OUTPUT ${sources}
    COMMAND ${CMAKE_COMMAND} -DUNUSED_IMPORTS=${unused_imports} -P ${VYR_RUN_PROTOC} --
            $<TARGET_FILE:protobuf::protoc> --proto_path=${CMAKE_CURRENT_SOURCE_DIR}
            --cpp_out=${out_dir} ${proto_paths}
    DEPENDS ${proto_paths} protobuf::protoc ${VYR_RUN_PROTOC}
    COMMENT "Generating C++ for ${target}"
    VERBATIM)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} SYSTEM PUBLIC "${out_dir}")
  target_link_libraries(${target} PUBLIC protobuf::libprotobuf PRIVATE vyr_generated_options)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
