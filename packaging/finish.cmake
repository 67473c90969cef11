# SPDX-FileCopyrightText: 2026 the program authors
# SPDX-License-Identifier: MIT
#
# Run by cpack once it has made the packages. CPack gives the members of a
# .deb's ar archive the modes of its own work files, so the builder's umask
# shows in them; they are set to 0644, as dpkg-deb writes them, so that the
# package is the same whoever builds it.

file(WRITE ${CPACK_TOPLEVEL_DIRECTORY}/ar-mode "100644  ")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE ${package} end)
  set(header 8) # after "!<arch>\n"
  while(header LESS end)
    # a member's header: name 16, date 12, uid 6, gid 6, mode 8, size 10, "`\n"
    math(EXPR mode "${header} + 40")
    math(EXPR size "${header} + 48")
    file(READ ${package} length OFFSET ${size} LIMIT 10)
    execute_process(COMMAND dd of=${package} bs=1 seek=${mode} conv=notrunc status=none
                    INPUT_FILE ${CPACK_TOPLEVEL_DIRECTORY}/ar-mode COMMAND_ERROR_IS_FATAL ANY)
    string(STRIP ${length} length)
    math(EXPR header "${header} + 60 + ${length} + ${length} % 2")
  endwhile()
endforeach()

# The release tarball is packed again so that its bytes depend on the
# sources alone: in name order, owned by root, modes from each file's own
# executable bit, every time that of the release (SOURCE_DATE_EPOCH if set,
# else the changelog's newest entry), and gzip's header without a name or
# time.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(mtime "@$ENV{SOURCE_DATE_EPOCH}")
else()
  set(mtime "${CPACK_PROGRAM_RELEASE_TIME}")
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "^(.*/)?([^/]+)\\.tar\\.gz$")
    continue()
  endif()
  set(top ${CMAKE_MATCH_2})
  set(repack ${CPACK_TOPLEVEL_DIRECTORY}/repack)
  file(REMOVE_RECURSE ${repack})
  file(MAKE_DIRECTORY ${repack})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${package} WORKING_DIRECTORY ${repack}
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND tar --create --format=gnu --sort=name --owner=0 --group=0
                          --numeric-owner --mode=u=rwX,go=rX --mtime=${mtime} ${top}
                  COMMAND gzip -9n
                  WORKING_DIRECTORY ${repack} OUTPUT_FILE ${package} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${repack})
endforeach()
