# Manual pages of the installed programs, made at build time from each program's own --help
# text (help2man, cmake/MakeManPage.cmake) and the notes in cmake/man/, installed into
# share/man/man1 compressed. Not in sanitizer builds, whose programs are not for installing.
find_program(VMP_HELP2MAN help2man)
if(NOT VMP_HELP2MAN OR VMP_SANITIZE OR CMAKE_CROSSCOMPILING)
  if(NOT VMP_HELP2MAN)
    message(STATUS "help2man not found: no manual pages")
  endif()
  return()
endif()

set(VMP_MAN_DIR ${PROJECT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${VMP_MAN_DIR})
set(vmp_man_pages)

# vmp_man_page(TARGET DESCRIPTION [COMMANDS] [DEPENDS target...])
function(vmp_man_page target description)
  cmake_parse_arguments(ARG "COMMANDS" "" "DEPENDS" ${ARGN})
  if(NOT TARGET ${target})
    return()
  endif()
  set(page ${VMP_MAN_DIR}/${target}.1.gz)
  set(notes ${PROJECT_SOURCE_DIR}/cmake/man/${target}.h2m)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DNAME=${target}
            "-DDESCRIPTION=${description}" -DVERSION=${PROJECT_VERSION} -DINCLUDE=${notes}
            -DCOMMANDS=${ARG_COMMANDS} -DOUTPUT=${page}
            -P ${PROJECT_SOURCE_DIR}/cmake/MakeManPage.cmake
    DEPENDS ${target} ${ARG_DEPENDS} ${notes} ${PROJECT_SOURCE_DIR}/cmake/MakeManPage.cmake
    COMMENT "Writing the manual page of ${target}"
    VERBATIM)
  set(vmp_man_pages ${vmp_man_pages} ${page} PARENT_SCOPE)
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# velmorant hands some commands' help to velmorant-tools, so it needs that program built.
vmp_man_page(velmorant "arrange Japanese songs and play them with their lyrics" COMMANDS
  DEPENDS velmorant-tools)
vmp_man_page(velmorant-tools "carry out the velmorant commands that need shared libraries")
vmp_man_page(velmorant-gui "the VelmorantPlayer window: arrange a song and play it with its lyrics")
vmp_man_page(velmorant-server "phone transfer and song catalogue server of VelmorantPlayer")
vmp_man_page(velmorant-plughost "run a VST 2 plug-in for VelmorantPlayer in a process of its own")
if(vmp_man_pages)
  add_custom_target(vmp_man_pages ALL DEPENDS ${vmp_man_pages})
endif()
