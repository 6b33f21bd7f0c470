# Run by CPack before it makes a package (CPACK_PRE_BUILD_SCRIPTS): fails
# when the newest entry of the changelog, CPACK_BOOKLIST_CHANGELOG, is not
# for the version being packaged, CPACK_BOOKLIST_DEBIAN_VERSION.

file(STRINGS ${CPACK_BOOKLIST_CHANGELOG} heading LIMIT_COUNT 1)
if(NOT heading MATCHES "^booklist \\(([^)]+)\\) ")
  message(FATAL_ERROR "${CPACK_BOOKLIST_CHANGELOG}: the first line is not an entry's heading: ${heading}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL CPACK_BOOKLIST_DEBIAN_VERSION)
  message(FATAL_ERROR "${CPACK_BOOKLIST_CHANGELOG}: the newest entry is for ${CMAKE_MATCH_1}; "
                      "add one for ${CPACK_BOOKLIST_DEBIAN_VERSION} on top")
endif()
