# Runs the layer check on a small tree of its own and confirms that it names every file that
# breaks a rule, and no file that keeps them. Run with: cmake -DSOURCE_DIR=... -DWORK_DIR=... -P
cmake_minimum_required(VERSION 3.25)
set(tree ${WORK_DIR}/layers_case)
file(REMOVE_RECURSE ${tree})

# Each case: a file under src/, its text (no semicolons: they would split the list), and what
# the check says of it (nothing for a file that keeps the rules).
set(cases
  "http/sends.cpp|#include <sys/sendfile.h>|includes <sys/sendfile.h>, which only platform may"
  "core/wide.cpp|#include <windows.h>|includes <windows.h>, which only platform may"
  "main.cpp|#include <boost/asio/detail/socket_option.hpp>|includes <boost/asio/detail/socket_option.hpp>"
  "http/options.cpp|#define EXCLUSIVE boost::asio::detail::socket_option::boolean<1, 2>|uses errno or asio::detail"
  "media/read.cpp|#define AGAIN (errno == EINTR)|uses errno or asio::detail"
  "core/above.cpp|#include \"http/server.hpp\"|includes http/server.hpp (http, a layer above)"
  "platform/linux/calls.cpp|#include <sys/syscall.h>\n#define FAILED (errno != 0)|"
  "http/plain.cpp|#include <boost/asio/ip/tcp.hpp>\n#define errno_like 0|")

foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 path)
  list(GET fields 1 text)
  string(REPLACE "\\n" "\n" text "${text}")
  file(WRITE ${tree}/src/${path} "${text}\n")
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${SOURCE_DIR}/cmake/check_layers.cmake
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(said "${out}${err}")
set(failures "")
if(status EQUAL 0)
  string(APPEND failures "\n  the check passed a tree that breaks its rules")
endif()
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(LENGTH fields count)
  list(GET fields 0 path)
  set(expected "")
  if(count GREATER 2)
    list(GET fields 2 expected)
  endif()
  string(FIND "${said}" "  ${path} " at)
  if(expected STREQUAL "" AND NOT at EQUAL -1)
    string(APPEND failures "\n  ${path} was named, though it keeps the rules")
  elseif(NOT expected STREQUAL "")
    string(FIND "${said}" "${path} " named)
    string(FIND "${said}" "${expected}" reason)
    if(named EQUAL -1 OR reason EQUAL -1)
      string(APPEND failures "\n  ${path} was not named for: ${expected}")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${tree})
if(failures)
  message(FATAL_ERROR "The layer check missed:${failures}\nIt said:\n${said}")
endif()
message(STATUS "The layer check names every file that breaks a rule, and only those")
