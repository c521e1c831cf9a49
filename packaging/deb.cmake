# make deb: one Debian package, vx, of everything make install puts, under
# /usr, in the forms Debian's policy asks for, with its copyright and
# changelog; its dependencies those dpkg-shlibdeps finds the programs need.
set(VX_PACKAGE_MAINTAINER "vx maintainers <maintainers@users.noreply.c-seed-3e9ffb26.example>"
  CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text messages between processes, one bit per signal")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
vx-server prints its process ID and writes every message it receives;
vx-client sends it one, one bit per SIGUSR1 or SIGUSR2, each bit
acknowledged.  With them comes libvx, the small C-compatible static
library they share (strings, memory, number text, unbuffered output and
a printf-style formatter), with its headers, CMake and pkg-config files.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/before_packing.cmake)
# What make install puts, made what Debian's policy asks of a package.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_policy.cmake)
set(CPACK_VX_BINDIR ${CMAKE_INSTALL_BINDIR})
set(CPACK_VX_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_VX_STRIP ${CMAKE_STRIP})
set(CPACK_VX_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_VX_CHANGELOG ${PROJECT_SOURCE_DIR}/CHANGELOG)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# CPack packs what the tree holds, as make install installs it: what make
# built, not the whole tree, which in a tree make test set up would be
# every test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
