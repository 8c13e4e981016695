# Builds the page with Vite and embeds its output as the sorted asset table.
set(ORVESSA_WEB_DIST "" CACHE PATH "An already built page to embed instead of building web/")

set(generated_dir ${CMAKE_BINARY_DIR}/generated)
set(asset_source ${generated_dir}/asset_data.cpp)

if(ORVESSA_WEB_DIST)
  set(web_dist ${ORVESSA_WEB_DIST})
  set(web_stamp ${ORVESSA_WEB_DIST}/index.html)
else()
  # On the path, or where scripts/install-deps.sh puts it on a machine that had none.
  find_program(NPM_EXECUTABLE npm PATHS ${CMAKE_SOURCE_DIR}/build/tools/bin REQUIRED)
  set(web_dir ${CMAKE_SOURCE_DIR}/web)
  set(web_dist ${CMAKE_BINARY_DIR}/web-dist)
  set(web_stamp ${CMAKE_BINARY_DIR}/web-dist.stamp)
  file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS
    ${web_dir}/src/*
    ${web_dir}/public/*)
  add_custom_command(
    OUTPUT ${web_stamp}
    COMMAND ${NPM_EXECUTABLE} run --silent build -- --logLevel warn --outDir ${web_dist} --emptyOutDir
    COMMAND ${CMAKE_COMMAND} -E touch ${web_stamp}
    WORKING_DIRECTORY ${web_dir}
    # The page carries the application's icon inline (web/vite.config.ts).
    DEPENDS ${web_sources} ${web_dir}/index.html ${web_dir}/vite.config.ts
            ${CMAKE_SOURCE_DIR}/packaging/orvessa.svg
            ${web_dir}/package.json ${web_dir}/package-lock.json ${web_dir}/tsconfig.json
    COMMENT "Building the page"
    VERBATIM)
endif()

add_custom_command(
  OUTPUT ${asset_source}
  COMMAND ${CMAKE_COMMAND} -DDIST=${web_dist} -DOUT=${asset_source}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cmake
  DEPENDS ${web_stamp} ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cmake
  COMMENT "Embedding the page"
  VERBATIM)

# The table lives in its own object library so that a page change recompiles one file.
add_library(orvessa_assets OBJECT ${asset_source})
target_include_directories(orvessa_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_features(orvessa_assets PRIVATE cxx_std_20)
