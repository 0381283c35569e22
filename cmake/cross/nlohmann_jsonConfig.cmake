# nlohmann-json for a cross build: the host's header-only library.
include(${CMAKE_CURRENT_LIST_DIR}/HostHeaders.cmake)
if(NOT TARGET nlohmann_json::nlohmann_json)
  corvant_host_header_target(nlohmann_json::nlohmann_json nlohmann)
endif()
set(nlohmann_json_FOUND TRUE)
