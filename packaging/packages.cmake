# SPDX-FileCopyrightText: 2026 the program authors
# SPDX-License-Identifier: MIT
#
# The Debian and RPM packages: cpack -G DEB, cpack -G RPM in a build folder;
# the release tarball: cpack --config CPackSourceConfig.cmake.

set(CPACK_PACKAGE_VENDOR "the program authors")
set(CPACK_PACKAGE_CONTACT "program maintainers <maintainers@program.invalid>"
    CACHE STRING "Maintainer of the packages")
set(CPACK_PACKAGE_DESCRIPTION "Prints a first reading, rules of dashes, one to three ragged rows of
readings and a verdict, paced at reading speed, all drawn from the C
library's generator with a fixed seed, so every run prints the same text.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_LIST_DIR}/../LICENSE)
set(CPACK_STRIP_FILES ON)
# Folders are 0755 whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_FOLDER ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_PACKAGING_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/stage.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/finish.cmake)

set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# The same bytes from the same sources and SOURCE_DATE_EPOCH, whoever builds
# it where: rpm's build time and file times from it, and no host name.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${CPACK_PACKAGE_CONTACT}
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _buildhost reproducible")
set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/program/LICENSE")
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
# the system's folders belong to the system's own packages
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1 /usr/share/licenses)

# The release tarball holds the tracked sources, staged by source.cmake.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION})
set(CPACK_SOURCE_INSTALLED_DIRECTORIES "")
set(CPACK_INSTALL_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/source.cmake)
set(CPACK_PROGRAM_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_PROGRAM_BINARY_DIR ${CMAKE_BINARY_DIR})

include(CPack)
