# `cmake --install` and the Debian package (cpack -G DEB, from the build folder).
#   <prefix>/bin/velmorant, velmorant-gui       the command line and the window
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

set(CPACK_PACKAGE_NAME velmorant)
set(CPACK_PACKAGE_VENDOR "VelmorantPlayer")
set(CPACK_PACKAGE_CONTACT "VelmorantPlayer developers <velmorant@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "song player and automatic arranger with karaoke lyrics")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "VelmorantPlayer reads a song document (.mwd: melody, lyric syllables, chords, tempo,\n"
  "key), composes a full accompaniment in a chosen genre and style, writes it as a\n"
  "Standard MIDI File with the melody and lyrics as karaoke data, and plays it through\n"
  "the built-in synthesizer with a scrolling lyric line. The window is velmorant-gui,\n"
  "the command line velmorant.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# Libraries from dpkg-shlibdeps; the synthesizer's General MIDI sound font and the reading
# dictionary are data, and libzip is opened on demand (for .mxl files), so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fluid-soundfont-gm, mecab-ipadic-utf8, libzip4")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-translations-l10n, shared-mime-info, desktop-file-utils")
include(CPack)
