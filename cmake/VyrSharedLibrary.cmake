# vyr_export_only(<shared library> NAMESPACES <namespace> ...)
# The shared library exports the C++ namespaces of its public API and nothing else. Its
# own sources are compiled with hidden visibility (public classes carry the library's
# export macro), and a linker version script keeps local what the static libraries
# linked into it bring along.
#
# The host program links the platform runtime as well. The runtime's process-wide state
# (the global logger, the root prefix) must exist once per process, so its entry points
# stay exported: the dynamic linker then binds the host's calls and the library's to
# the same copy.
set(VYR_HOST_OWNED_SYMBOLS
  platform::Logger::global*
  platform::Logger::setGlobal*
  platform::paths::*)

function(vyr_export_only target)
  cmake_parse_arguments(ARG "" "" "NAMESPACES" ${ARGN})
  set(patterns)
  foreach(namespace ${ARG_NAMESPACES})
    # Spaces inside a pattern are written as "?": ld reads a bare pattern up to a blank.
    foreach(prefix "" "typeinfo?for?" "typeinfo?name?for?" "vtable?for?" "VTT?for?"
        "virtual?thunk?to?" "non-virtual?thunk?to?" "guard?variable?for?")
      string(APPEND patterns "      ${prefix}${namespace}::*;\n")
    endforeach()
  endforeach()
  foreach(symbol ${VYR_HOST_OWNED_SYMBOLS})
    string(APPEND patterns "      ${symbol};\n")
  endforeach()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
  file(CONFIGURE OUTPUT "${script}" @ONLY
    CONTENT "{\n  global:\n    extern \"C++\" {\n@patterns@    };\n  local: *;\n};\n")
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${script}")
endfunction()
