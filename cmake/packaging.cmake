# Installation of the man page and the Debian package: `cpack -G DEB` in a
# build directory makes booklist_<version>-<revision>_<arch>.deb from what
# `cmake --install` puts under /usr: the program, its man page, the
# copyright file and changelog under share/doc/booklist, a systemd service
# and timer in its examples/, its bash completion, and the package's
# lintian overrides. packaging/ holds the sources of the last five.
#
# Include after the booklist target is defined.

include(GNUInstallDirs)

set(CPACK_PACKAGE_CONTACT "The booklist authors <booklist@books.example>")

# Debian ships man pages and changelogs compressed; gzip -n leaves out the
# name and time stamp, so the same file always gives the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
# Compresses "source" into "output" (in the build tree) when building
# "target", which this defines.
function(booklist_gzip target source output)
  get_filename_component(output_dir ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND sh -c "\"$0\" -9 -n -c \"$1\" > \"$2\"" ${GZIP_PROGRAM} ${source} ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
  # Building the program alone, then installing, must find the file too.
  add_dependencies(booklist ${target})
endfunction()

set(BOOKLIST_MAN_PAGE_GZ ${CMAKE_CURRENT_BINARY_DIR}/man/booklist.1.gz)
booklist_gzip(booklist_man_page ${CMAKE_CURRENT_SOURCE_DIR}/man/booklist.1 ${BOOKLIST_MAN_PAGE_GZ})
install(FILES ${BOOKLIST_MAN_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian revision: the package's version is PROJECT_VERSION-revision,
# and packaging/changelog's newest entry must name exactly that.
set(BOOKLIST_DEBIAN_REVISION 1)
set(BOOKLIST_CHANGELOG ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog)
set(BOOKLIST_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.Debian.gz)
booklist_gzip(booklist_changelog ${BOOKLIST_CHANGELOG} ${BOOKLIST_CHANGELOG_GZ})

# The copyright file in Debian's machine-readable format, its notice and
# licence text taken from LICENSE so that the two never differ.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE booklist_license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
if(NOT booklist_license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(Permission .*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no \"Copyright (c) ...\" line followed by the permission notice")
endif()
set(BOOKLIST_COPYRIGHT "${CMAKE_MATCH_1}")
# A field's continuation lines start with a space; an empty one is " .".
string(REPLACE "\n\n" "\n.\n" BOOKLIST_LICENSE_TEXT " ${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " BOOKLIST_LICENSE_TEXT "${BOOKLIST_LICENSE_TEXT}")
set(BOOKLIST_COPYRIGHT_FILE ${CMAKE_CURRENT_BINARY_DIR}/doc/copyright)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright.in ${BOOKLIST_COPYRIGHT_FILE} @ONLY)

install(FILES ${BOOKLIST_COPYRIGHT_FILE} ${BOOKLIST_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Completion of the options for bash, where bash-completion looks for it.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/booklist.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME booklist)
# A systemd service and timer for a daily run, as examples beside the
# documentation. The service names the program where this installation
# puts it, so it is made when installing: the prefix may be another then
# (cpack installs under /usr).
set(BOOKLIST_SERVICE ${CMAKE_CURRENT_BINARY_DIR}/systemd/booklist.service)
install(CODE "
  set(BOOKLIST_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/booklist\")
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/booklist.service.in
                 ${BOOKLIST_SERVICE} @ONLY)")
install(FILES ${BOOKLIST_SERVICE} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/booklist.timer
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME booklist)

set(CPACK_PACKAGE_NAME booklist)
set(CPACK_PACKAGE_VENDOR "The booklist authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "list the download links and codes of an e-book catalogue site")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME booklist)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${BOOKLIST_DEBIAN_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary above is the synopsis line; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "booklist walks a range of listing pages of an e-book catalogue site,
follows every book on them to its download page, and writes one numbered
record per title and download way: a cloud-disk link, or a download address
with an extraction code.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Before the package is made from the staged files: a changelog that speaks
# of another version refuses it, and the directories get mode 0755 whatever
# the umask (files get 0644 or 0755 from install()).
set(CPACK_BOOKLIST_CHANGELOG ${BOOKLIST_CHANGELOG})
set(CPACK_BOOKLIST_DEBIAN_VERSION ${PROJECT_VERSION}-${BOOKLIST_DEBIAN_REVISION})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/check_changelog.cmake
                            ${CMAKE_CURRENT_SOURCE_DIR}/cmake/directory_modes.cmake)
# dpkg-shlibdeps names every library the binary links, with the versions it
# needs (libcurl4, libre2-9, zlib1g, libssl3, and the C and C++ runtimes).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/demo/state/" "__pycache__")
include(CPack)
