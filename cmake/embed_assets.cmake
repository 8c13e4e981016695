# Turns the page's build output into a C++ source holding the sorted asset table.
# Usage: cmake -DDIST=<dir> -DOUT=<file.cpp> -P embed_assets.cmake
if(NOT DIST OR NOT OUT)
  message(FATAL_ERROR "embed_assets.cmake needs DIST and OUT")
endif()
if(NOT EXISTS "${DIST}/index.html")
  message(FATAL_ERROR "embed_assets.cmake: ${DIST}/index.html is missing; build the page first")
endif()

file(GLOB_RECURSE names RELATIVE "${DIST}" LIST_DIRECTORIES false "${DIST}/*")
# Byte order, as the lookup's binary search expects.
list(SORT names COMPARE STRING CASE SENSITIVE)

set(body "")
set(index 0)
foreach(name IN LISTS names)
  file(READ "${DIST}/${name}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # One escaped literal per 4 KiB keeps the lines of the generated file short.
  set(literal "")
  set(offset 0)
  while(offset LESS hex_length)
    string(SUBSTRING "${hex}" ${offset} 8192 piece)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" piece "${piece}")
    string(APPEND literal "    \"${piece}\"\n")
    math(EXPR offset "${offset} + 8192")
  endwhile()
  if(literal STREQUAL "")
    set(literal "    \"\"\n")
  endif()
  string(APPEND body "constexpr char asset_${index}[] =\n${literal};\n")
  list(APPEND entries "    {\"${name}\", {asset_${index}, ${size}}},")
  math(EXPR index "${index} + 1")
endforeach()
list(JOIN entries "\n" entries)

set(content "// Generated from the page's build output; do not edit.
#include \"http/asset_table.hpp\"

#include <algorithm>

namespace orvessa::http {
namespace {
${body}
constexpr AssetEntry table[] = {
${entries}
};
static_assert(std::is_sorted(std::begin(table), std::end(table),
                             [](AssetEntry const& a, AssetEntry const& b) { return a.name < b.name; }));
}  // namespace

std::span<AssetEntry const> asset_table() noexcept { return table; }
}  // namespace orvessa::http
")

# Rewrite only on change, so an unchanged page does not recompile the table.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${content}")
