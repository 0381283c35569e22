# CLI11 for a cross build: the host's header-only library.
include(${CMAKE_CURRENT_LIST_DIR}/HostHeaders.cmake)
if(NOT TARGET CLI11::CLI11)
  corvant_host_header_target(CLI11::CLI11 CLI)
endif()
set(CLI11_FOUND TRUE)
