# Shared build settings for every VelmorantPlayer target.

add_library(vmp_build_flags INTERFACE)
target_compile_options(vmp_build_flags INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wno-missing-field-initializers>)
if(VMP_WERROR)
  target_compile_options(vmp_build_flags INTERFACE -Werror)
endif()
if(VMP_SANITIZE)
  target_compile_options(vmp_build_flags INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(vmp_build_flags INTERFACE -fsanitize=address,undefined)
endif()
if(VMP_BUILD_FUZZ)
  target_compile_options(vmp_build_flags INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(vmp_build_flags INTERFACE -fsanitize=address,undefined)
endif()

# vmp_add_library(NAME SOURCES ... [DEPS ...])
# A static library whose public headers live in its folder; include as "folder/header.h".
function(vmp_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC vmp_build_flags ${ARG_DEPS})
endfunction()

# vmp_add_test(NAME SOURCES ... [DEPS ...]) : a GoogleTest executable registered with CTest.
function(vmp_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vmp_build_flags vmp_test_support ${ARG_DEPS} GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VMP_SOURCE_DIR=${PROJECT_SOURCE_DIR};VMP_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# The installation layout: programs in bin/, the data folder in share/velmorant/, loadable
# modules in lib/velmorant/. The programs find the last two relative to their own folder, so
# an installation can move (a package, DESTDIR, `cmake --install --prefix`).
include(GNUInstallDirs)
set(VMP_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/velmorant)
set(VMP_INSTALL_MODULEDIR lib/velmorant)
file(RELATIVE_PATH VMP_DATA_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${VMP_INSTALL_DATADIR})
file(RELATIVE_PATH VMP_MODULES_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${VMP_INSTALL_MODULEDIR})
