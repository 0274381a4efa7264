# Install step: refreshes the MIME and desktop databases of the prefix so that .mwd files
# open in the window at once. Skipped when staging into DESTDIR (a package's installer
# runs these through its triggers) and when the tools are absent.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
set(root "${CMAKE_INSTALL_PREFIX}/${VMP_INSTALL_DATAROOT}")
find_program(VMP_UPDATE_MIME update-mime-database)
if(VMP_UPDATE_MIME)
  message(STATUS "Updating the MIME database: ${root}/mime")
  execute_process(COMMAND ${VMP_UPDATE_MIME} "${root}/mime")
endif()
find_program(VMP_UPDATE_DESKTOP update-desktop-database)
if(VMP_UPDATE_DESKTOP)
  execute_process(COMMAND ${VMP_UPDATE_DESKTOP} -q "${root}/applications")
endif()
