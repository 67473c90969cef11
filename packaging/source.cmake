# SPDX-FileCopyrightText: 2026 the program authors
# SPDX-License-Identifier: MIT
#
# Run by cpack as it stages the release tarball: copies in exactly the
# tracked files, whatever else lies in the tree. Outside git, as in an
# extracted release, that is every file but the build folders. Unlike
# cpack's own copy of the tree, this works from a read-only one too: the
# folders it makes are its own.

if(CPACK_INSTALL_CMAKE_PROJECTS)
  return() # a binary package, which the install rules stage
endif()

set(top ${CPACK_PROGRAM_SOURCE_DIR})
execute_process(COMMAND git rev-parse --show-toplevel WORKING_DIRECTORY ${top}
                OUTPUT_VARIABLE repository OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE not_git ERROR_QUIET)
file(REAL_PATH "${top}" top)
if(NOT not_git)
  file(REAL_PATH "${repository}" repository)
endif()
if(NOT not_git AND repository STREQUAL top)
  execute_process(COMMAND git -c core.quotePath=false ls-files WORKING_DIRECTORY ${top}
                  OUTPUT_VARIABLE files COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "\n$" "" files "${files}")
  string(REPLACE "\n" ";" files "${files}")
else()
  # less what .gitignore names, and the build folder wherever it is
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${top} ${top}/*)
  file(RELATIVE_PATH build ${top} ${CPACK_PROGRAM_BINARY_DIR})
  list(FILTER files EXCLUDE REGEX "^([.]git|build[^/]*|stage)/|^run[.]svg$")
  if(NOT build MATCHES "^[.][.]/")
    string(REGEX REPLACE "([.+*?()$|[])" "[\\1]" build "${build}")
    list(FILTER files EXCLUDE REGEX "^${build}/")
  endif()
endif()

set(CMAKE_INSTALL_MESSAGE NEVER)
foreach(file IN LISTS files)
  get_filename_component(folder ${file} DIRECTORY)
  file(INSTALL ${top}/${file} DESTINATION ${CMAKE_INSTALL_PREFIX}/${folder}
       USE_SOURCE_PERMISSIONS)
endforeach()
