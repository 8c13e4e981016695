# What the Windows build needs besides the compiler: Boost and CLI11 as header-only libraries
# from the host's copies, the system libraries, and Wine to run what it builds.

# The host's headers are reached through a folder that holds only these two libraries, so
# that the host's C library headers never come before MinGW-w64's.
set(ORVESSA_HOST_INCLUDE /usr/include CACHE PATH "Where the host's Boost and CLI11 headers are")
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
foreach(library boost CLI)
  if(NOT EXISTS ${ORVESSA_HOST_INCLUDE}/${library})
    message(FATAL_ERROR "${ORVESSA_HOST_INCLUDE}/${library} is missing (scripts/install-deps.sh)")
  endif()
  file(MAKE_DIRECTORY ${host_headers})
  file(CREATE_LINK ${ORVESSA_HOST_INCLUDE}/${library} ${host_headers}/${library} SYMBOLIC)
endforeach()

add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${host_headers})
target_compile_definitions(Boost::headers INTERFACE
  _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${host_headers})

# Sockets for Asio, the random source, the native file API, the browser launch.
set(ORVESSA_WINDOWS_LIBRARIES ws2_32 mswsock bcrypt ntdll shell32 ole32)

# Programs built here run under Wine, in a prefix of this build's own.
find_program(ORVESSA_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
set(ORVESSA_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
if(ORVESSA_WINE64)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                 WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()
