# SPDX-FileCopyrightText: 2026 the program authors
# SPDX-License-Identifier: MIT
#
# This release is the newest entry of the changelog, which must be for the
# project's version: sets PROGRAM_DATE, that entry's date as YYYY-MM-DD, and
# CPACK_PROGRAM_RELEASE_TIME, its date and time, for the release tarball.

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog newest REGEX "^(program \\(| -- )"
     LIMIT_COUNT 2)
if(NOT newest MATCHES
   "^program \\(([^)]*)\\).* -- .*  ..., ([0-9][0-9]) (...) ([0-9]+) ([0-9:]+ [-+][0-9]+)")
  message(FATAL_ERROR "packaging/changelog: cannot read its newest entry")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: the newest entry is for ${CMAKE_MATCH_1}; "
                      "add one for ${PROJECT_VERSION}")
endif()
string(FIND JanFebMarAprMayJunJulAugSepOctNovDec ${CMAKE_MATCH_3} month)
math(EXPR month "${month} / 3 * 2")
string(SUBSTRING 010203040506070809101112 ${month} 2 month)
set(PROGRAM_DATE ${CMAKE_MATCH_4}-${month}-${CMAKE_MATCH_2})
set(CPACK_PROGRAM_RELEASE_TIME "${PROGRAM_DATE} ${CMAKE_MATCH_5}")
