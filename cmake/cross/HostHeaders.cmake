# Exposes one header tree of the host's /usr/include to a cross build
# without the rest of /usr/include, whose C library headers would shadow
# the target's: a directory in the build tree holds a link to that tree only.
function(corvant_host_header_target target tree)
  set(root ${CMAKE_BINARY_DIR}/host-headers/${tree})
  if(NOT EXISTS /usr/include/${tree})
    message(FATAL_ERROR "/usr/include/${tree} is missing (scripts/install-deps installs it)")
  endif()
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK /usr/include/${tree} ${root}/${tree} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${root})
endfunction()
