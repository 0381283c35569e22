# Cross-build for 64-bit Windows with Debian's mingw-w64, posix thread model
# (GoogleTest needs std::thread and friends). Programs are linked statically,
# so they need only the DLLs every Windows has. Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries and packages come from the target's tree only, never the host's.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CLI11, nlohmann-json and Boost (Beast, Asio) are header-only: configs of our own hand the
# compiler just their header trees from the host (cmake/cross).
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/cross CACHE PATH "")
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/cross CACHE PATH "")
set(Boost_DIR ${CMAKE_CURRENT_LIST_DIR}/cross CACHE PATH "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(CORVANT_WINE wine)
if(CORVANT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVANT_WINE})
endif()
