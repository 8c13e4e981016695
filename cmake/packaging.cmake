# Install rules and the release packages, all named with the project's version:
#   Linux:   orvessa_<version>_amd64.deb and orvessa-<version>-linux-x86_64.tar.gz
#   Windows: orvessa-<version>-windows-x86_64.zip
# scripts/package.sh builds them into dist/. Each package takes the install components it
# needs (cmake/cpack-options.cmake): "program" is bin/orvessa, the only one a plain
# `cmake --install` installs; "debian" is the manual page, /usr/share/doc/orvessa and the
# applications menu's entry with its launcher and icons; "archive" is the flat layout of the
# .tar.gz and the .zip.
include(GNUInstallDirs)

set(ORVESSA_MAINTAINER "Orvessa maintainers <maintainers@users.noreply.c-seed-006611d7.example>")
set(ORVESSA_SUMMARY "local picture and MP4 slideshow in the web browser")
set(package_dir ${CMAKE_BINARY_DIR}/package)

# The packages hold the executable the tests ran, copied as it is: so it is stripped when
# linked, and on Linux it carries the C++ runtime, leaving only the C library to the system.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_link_options(orvessa PRIVATE $<$<CONFIG:Release>:-s>)
  if(NOT WIN32)
    target_link_options(orvessa PRIVATE "$<$<CONFIG:Release>:-static-libstdc++;-static-libgcc>")
  endif()
endif()

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS orvessa RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(TARGETS orvessa RUNTIME DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)

if(WIN32)
  # Plain text for Windows: CRLF line ends.
  configure_file(packaging/windows-readme.txt ${package_dir}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(packaging/copyright ${package_dir}/COPYRIGHT.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(packaging/start-orvessa.cmd "${package_dir}/Start Orvessa.cmd" @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${package_dir}/README.txt ${package_dir}/COPYRIGHT.txt "${package_dir}/Start Orvessa.cmd"
          DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
else()
  install(FILES README.md DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
  install(FILES packaging/copyright DESTINATION . RENAME COPYRIGHT COMPONENT archive EXCLUDE_FROM_ALL)

  # The applications menu's entry "Orvessa" runs the launcher, which starts Orvessa in the
  # pictures folder or opens the browser on the one already running. The package keeps the
  # launcher off the PATH, in /usr/lib/orvessa: it serves the menu, not the shell. The
  # tarball's entry finds it on the PATH, where the README asks to put it.
  set(launcher_dir lib/orvessa)
  set(ORVESSA_LAUNCHER /usr/${launcher_dir}/orvessa-launch)
  configure_file(packaging/orvessa.desktop.in ${package_dir}/debian/orvessa.desktop @ONLY)
  set(ORVESSA_LAUNCHER orvessa-launch)
  configure_file(packaging/orvessa.desktop.in ${package_dir}/archive/orvessa.desktop @ONLY)
  install(PROGRAMS packaging/orvessa-launch DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
  install(FILES ${package_dir}/archive/orvessa.desktop packaging/orvessa.svg
          DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
  install(PROGRAMS packaging/orvessa-launch DESTINATION ${launcher_dir} COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${package_dir}/debian/orvessa.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT debian EXCLUDE_FROM_ALL)

  # The icon: one SVG, and the PNG sizes of the hicolor theme made from it by the target
  # package_icons.
  set(icon_dir ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  install(FILES packaging/orvessa.svg DESTINATION ${icon_dir}/scalable/apps COMPONENT debian EXCLUDE_FROM_ALL)
  find_program(RSVG_CONVERT_EXECUTABLE rsvg-convert)
  set(icon_files)
  foreach(size 16 24 32 48 64 128 256)
    set(icon ${package_dir}/icons/${size}x${size}/orvessa.png)
    add_custom_command(
      OUTPUT ${icon}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${package_dir}/icons/${size}x${size}
      COMMAND ${RSVG_CONVERT_EXECUTABLE} --width=${size} --height=${size} --output=${icon}
              ${CMAKE_SOURCE_DIR}/packaging/orvessa.svg
      DEPENDS ${CMAKE_SOURCE_DIR}/packaging/orvessa.svg
      VERBATIM)
    list(APPEND icon_files ${icon})
    install(FILES ${icon} DESTINATION ${icon_dir}/${size}x${size}/apps COMPONENT debian EXCLUDE_FROM_ALL)
  endforeach()
  add_custom_target(package_icons DEPENDS ${icon_files})

  # The Debian package's documents, built by the target package_docs: the manual page that
  # help2man makes from the program's own --help and --version, with the paragraphs of
  # packaging/orvessa.h2m; and the changelog Debian requires of a native package, dated
  # SOURCE_DATE_EPOCH when set, else when configured.
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(CONFIGURE OUTPUT ${package_dir}/changelog @ONLY CONTENT
    "orvessa (@PROJECT_VERSION@) stable; urgency=medium

  * Release @PROJECT_VERSION@.

 -- @ORVESSA_MAINTAINER@  @changelog_date@
")
  find_program(HELP2MAN_EXECUTABLE help2man)
  find_program(GZIP_EXECUTABLE gzip)
  add_custom_command(
    OUTPUT ${package_dir}/orvessa.1.gz
    COMMAND ${HELP2MAN_EXECUTABLE} --no-info --section=1 "--name=${ORVESSA_SUMMARY}"
            --include=${CMAKE_SOURCE_DIR}/packaging/orvessa.h2m
            --output=${package_dir}/orvessa.1 $<TARGET_FILE:orvessa>
    COMMAND ${GZIP_EXECUTABLE} -9nf ${package_dir}/orvessa.1
    DEPENDS orvessa ${CMAKE_SOURCE_DIR}/packaging/orvessa.h2m
    COMMENT "Making the manual page"
    VERBATIM)
  add_custom_command(
    OUTPUT ${package_dir}/changelog.gz
    COMMAND ${GZIP_EXECUTABLE} -9nkf ${package_dir}/changelog
    DEPENDS ${package_dir}/changelog
    VERBATIM)
  add_custom_target(package_docs DEPENDS ${package_dir}/orvessa.1.gz ${package_dir}/changelog.gz)
  install(FILES ${package_dir}/orvessa.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES README.md packaging/copyright ${package_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME orvessa)
set(CPACK_PACKAGE_VENDOR Orvessa)
set(CPACK_PACKAGE_CONTACT ${ORVESSA_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${ORVESSA_SUMMARY})
set(CPACK_PACKAGE_DESCRIPTION
  "Orvessa shows the pictures and MP4 videos of a folder as a slideshow in the
web browser: a time per picture, shuffle, videos to their end, keyboard
control and fullscreen. It is one program that serves its page on
127.0.0.1 only, to that page only, and reads only the folders browsed to.")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME orvessa-${PROJECT_VERSION}-windows-x86_64)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME orvessa-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-options.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS xdg-utils)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
