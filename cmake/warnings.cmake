# Warnings live on an INTERFACE target that every project target links.
add_library(orvessa_warnings INTERFACE)
target_compile_options(orvessa_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wimplicit-fallthrough
  # -Wnull-dereference is left out: at -O3 it fires inside Asio and Variant2 headers.
  # g++ 12 warns on designated initializers that rely on default member initializers.
  -Wno-missing-field-initializers)
# g++ 12 at -O3 reports std::string concatenation as overlapping copies (GCC bug 105329);
# clang, which builds the fuzz targets, knows no such option.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(orvessa_warnings INTERFACE -Wno-restrict)
endif()
if(ORVESSA_WERROR)
  target_compile_options(orvessa_warnings INTERFACE -Werror)
endif()
