# `cmake --install` and the Debian package (cpack -G DEB, from the build folder).
#   <prefix>/bin/velmorant, velmorant-gui       the command line and the window
#   <prefix>/bin/velmorant-plughost             the process a plug-in runs in
#   <prefix>/share/velmorant/                   the program folder: knowledge bases,
#                                               dictionaries, sample library, help
#   <prefix>/lib/velmorant/                     loadable modules (VMP_INSTALL_MODULEDIR)
#   <prefix>/share/applications, icons, mime    desktop entry, icon, .mwd song type
#   <prefix>/bin/velmorant-server               the phone transfer and catalogue server
#   <prefix>/lib/systemd/system/velmorant-server.service   its system unit (not enabled)
# The window's rules live in ui/ (built only with Qt). User files stay in the user folder.

if(TARGET velmorant)
  install(TARGETS velmorant velmorant-tools RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The process each plug-in runs in; the programs start it from their own folder.
if(TARGET velmorant-plughost)
  install(TARGETS velmorant-plughost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET velmorant-server)
  install(TARGETS velmorant-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The unit names the program by its installed path: the prefix is known at install time
  # only (`--prefix`, the package's /usr).
  install(CODE "
    set(VMP_SERVER_BINARY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/velmorant-server\")
    configure_file(\"${PROJECT_SOURCE_DIR}/server/systemd/velmorant-server.service.in\"
                   \"${PROJECT_BINARY_DIR}/velmorant-server.service\" @ONLY)")
  install(FILES ${PROJECT_BINARY_DIR}/velmorant-server.service DESTINATION lib/systemd/system)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/ DESTINATION ${VMP_INSTALL_DATADIR}
  PATTERN make_library.sh EXCLUDE
  PATTERN src EXCLUDE)

# Installed straight into a prefix (not staged for a package, whose installer runs the
# desktop's triggers), the MIME and desktop databases learn the song type at once.
if(TARGET velmorant-gui)
  install(CODE "set(VMP_INSTALL_DATAROOT \"${CMAKE_INSTALL_DATADIR}\")")
  install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/UpdateDesktopDatabases.cmake)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/ManPages.cmake)

# The package's maintainer, named once: the package's control field, its changelog and its
# copyright file take it from here.
set(VMP_PACKAGE_MAINTAINER "VelmorantPlayer developers <maintainers@velmorant.org>" CACHE STRING
  "Maintainer of the Debian package (name <address>)")

# Debian's documentation files: the machine-readable copyright file, the changelog
# (compressed without name or time stamp, so a rebuild gives the same bytes) and the
# lintian overrides, each with its reason.
set(VMP_DOC_DIR ${PROJECT_BINARY_DIR}/doc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/copyright.in ${VMP_DOC_DIR}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/changelog.in ${VMP_DOC_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${VMP_DOC_DIR}/changelog.gz
  COMMAND gzip -9nc ${VMP_DOC_DIR}/changelog > ${VMP_DOC_DIR}/changelog.gz
  DEPENDS ${VMP_DOC_DIR}/changelog
  COMMENT "Compressing the changelog")
add_custom_target(vmp_changelog ALL DEPENDS ${VMP_DOC_DIR}/changelog.gz)
install(FILES ${VMP_DOC_DIR}/copyright ${VMP_DOC_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmorant)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/velmorant.lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME velmorant)

set(CPACK_PACKAGE_NAME velmorant)
set(CPACK_PACKAGE_VENDOR "VelmorantPlayer")
set(CPACK_PACKAGE_CONTACT "${VMP_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "song player and automatic arranger with karaoke lyrics")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "VelmorantPlayer reads a song document (.mwd: melody, lyric syllables,\n"
  "chords, tempo, key) or a MusicXML lead sheet, composes a full accompaniment\n"
  "in a chosen genre and style, writes it as a Standard MIDI File with the\n"
  "melody and lyrics as karaoke data, and plays it through the built-in\n"
  "synthesizer with a scrolling lyric line. A stand-in singer can sing the\n"
  "melody. The window is velmorant-gui, the command line velmorant.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from dpkg-shlibdeps run on the built programs when cpack starts
# (cmake/PackageDepends.cmake). CPack's own run of it would also add ldconfig calls to the
# maintainer scripts, because the loadable modules live under lib/; they are not libraries
# of the linker's path, so the package has no maintainer scripts. The synthesizer's General
# MIDI sound font and the reading dictionary are data, and libzip is opened on demand (for
# .mxl files), so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(VMP_PACKAGE_DEPENDS "fluid-soundfont-gm, mecab-ipadic-utf8, libzip4")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-translations-l10n, shared-mime-info, desktop-file-utils")
set(VMP_PACKAGE_ELF_FILES)
foreach(target velmorant-tools velmorant-gui velmorant-server velmorant-plughost vmp_audio vmp_singer)
  if(TARGET ${target})
    list(APPEND VMP_PACKAGE_ELF_FILES $<TARGET_FILE:${target}>)
  endif()
endforeach()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake CONTENT
"set(VMP_PACKAGE_DEPENDS \"${VMP_PACKAGE_DEPENDS}\")
set(VMP_PACKAGE_ELF_FILES \"${VMP_PACKAGE_ELF_FILES}\")
include(\"${CMAKE_CURRENT_LIST_DIR}/PackageDepends.cmake\")
")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)
