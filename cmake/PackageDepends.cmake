# Read by cpack before it builds the Debian package: the package's Depends field is the
# data packages named in cmake/Install.cmake and the shared libraries the built programs and
# modules need, as dpkg-shlibdeps finds them (VMP_PACKAGE_DEPENDS, VMP_PACKAGE_ELF_FILES).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(VMP_SHLIBDEPS dpkg-shlibdeps)
if(NOT VMP_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps (package dpkg-dev) is needed to build the Debian package")
endif()
# dpkg-shlibdeps wants to run in a source folder: an empty debian/control makes one.
set(work ${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps)
file(MAKE_DIRECTORY ${work}/debian)
file(WRITE ${work}/debian/control "")
set(arguments)
foreach(file IN LISTS VMP_PACKAGE_ELF_FILES)
  list(APPEND arguments -e${file})
endforeach()
execute_process(COMMAND ${VMP_SHLIBDEPS} -O ${arguments}
  WORKING_DIRECTORY ${work}
  OUTPUT_VARIABLE substvars ERROR_VARIABLE errors RESULT_VARIABLE status
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT substvars MATCHES "shlibs:Depends=")
  message(FATAL_ERROR "dpkg-shlibdeps failed: ${errors}")
endif()
string(REGEX REPLACE ".*shlibs:Depends=([^\n]*).*" "\\1" libraries "${substvars}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${VMP_PACKAGE_DEPENDS}, ${libraries}")
