# SPDX-FileCopyrightText: 2026 the program authors
# SPDX-License-Identifier: MIT
#
# Run by cpack once the files are staged, before it makes the package: what
# a distribution asks of them beyond what the install rules put there.

if(NOT CPACK_GENERATOR MATCHES "^(DEB|RPM)$")
  return() # the release tarball holds the sources as they are
endif()

set(prefix ${CPACK_PACKAGING_INSTALL_PREFIX})
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${prefix})
# file(INSTALL) puts files into the staging folder as the install rules do,
# with the same modes whatever the builder's umask
set(ENV{DESTDIR} ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# CPack has stripped the symbols; the compiler's notes go too.
file(GLOB programs ${root}/bin/*)
foreach(program IN LISTS programs)
  execute_process(COMMAND ${CPACK_PACKAGING_STRIP} --remove-section=.comment
                          --remove-section=.note ${program} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# Manual pages are kept compressed, with no name or time in the header.
file(GLOB_RECURSE pages ${root}/share/man/*.1)
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9n ${page} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

if(CPACK_GENERATOR STREQUAL DEB)
  file(INSTALL ${CPACK_PACKAGING_FOLDER}/copyright ${CPACK_PACKAGING_FOLDER}/changelog
       DESTINATION ${prefix}/share/doc/program FILE_PERMISSIONS ${readable})
  execute_process(COMMAND gzip -9n ${root}/share/doc/program/changelog COMMAND_ERROR_IS_FATAL ANY)
elseif(CPACK_GENERATOR STREQUAL RPM)
  file(INSTALL ${CPACK_RESOURCE_FILE_LICENSE}
       DESTINATION ${prefix}/share/licenses/program FILE_PERMISSIONS ${readable})
endif()

# Folders that cpack made itself, for the prefix and above, follow the
# builder's umask: every folder is 0755, as the install rules make theirs.
file(GLOB_RECURSE folders LIST_DIRECTORIES true ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY ${folder})
    file(CHMOD ${folder} DIRECTORY_PERMISSIONS ${CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
  endif()
endforeach()
