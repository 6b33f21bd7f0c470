# Installation of the man page and the Debian package: `cpack -G DEB` in a
# build directory makes booklist_<version>_<arch>.deb from what
# `cmake --install` puts under /usr.
#
# Include after the booklist target is defined.

include(GNUInstallDirs)

# Debian ships man pages compressed; gzip -n leaves out the name and time
# stamp, so the same page always gives the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(BOOKLIST_MAN_PAGE ${CMAKE_CURRENT_SOURCE_DIR}/man/booklist.1)
set(BOOKLIST_MAN_PAGE_GZ ${CMAKE_CURRENT_BINARY_DIR}/man/booklist.1.gz)
add_custom_command(
  OUTPUT ${BOOKLIST_MAN_PAGE_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
  COMMAND sh -c "\"$0\" -9 -n -c \"$1\" > \"$2\"" ${GZIP_PROGRAM} ${BOOKLIST_MAN_PAGE} ${BOOKLIST_MAN_PAGE_GZ}
  DEPENDS ${BOOKLIST_MAN_PAGE}
  COMMENT "Compressing the man page"
  VERBATIM)
add_custom_target(booklist_man_page ALL DEPENDS ${BOOKLIST_MAN_PAGE_GZ})
# Building the program alone, then installing, must find the page too.
add_dependencies(booklist booklist_man_page)
install(FILES ${BOOKLIST_MAN_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME booklist)
set(CPACK_PACKAGE_VENDOR "booklist developers")
set(CPACK_PACKAGE_CONTACT "booklist developers <booklist@books.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "list the download links and codes of an e-book catalogue site")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME booklist)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "booklist developers <booklist@books.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary above is the synopsis line; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "booklist asks for a range of listing pages of the catalogue site it was
built for, follows every book on them to its download page, and writes one
numbered record per title and download way to BookList.txt: a cloud-disk
link, or a download address with an extraction code.")
# dpkg-shlibdeps names every library the binary links, with the versions it
# needs (libcurl4, libre2-9, zlib1g, libssl3, and the C and C++ runtimes).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/demo/state/" "__pycache__")
include(CPack)
