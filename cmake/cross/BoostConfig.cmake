# Boost for a cross build: the host's header-only libraries (Beast, Asio),
# through a folder that holds only the link to /usr/include/boost.
include(${CMAKE_CURRENT_LIST_DIR}/HostHeaders.cmake)
if(NOT TARGET Boost::headers)
  corvant_host_header_target(Boost::headers boost)
endif()
set(Boost_FOUND TRUE)
