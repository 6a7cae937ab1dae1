# The Debian package that `cpack -G DEB` makes in a build folder: both programs, their manual
# pages, the copyright file and the changelog, with the dependencies that dpkg-shlibdeps finds in
# the programs' shared libraries. A plain `cmake --install` puts the same two documents in
# share/doc/viewlist.
set(VIEWLIST_PACKAGE_CONTACT "viewlist developers <viewlist@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME viewlist)
set(CPACK_PACKAGE_VENDOR "viewlist developers")
set(CPACK_PACKAGE_CONTACT "${VIEWLIST_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list one view of a document database as plain text")
set(CPACK_PACKAGE_DESCRIPTION "viewlist lists one view of a document database as exact plain text,
one line per entry, categories marked. docdb makes the databases, imports and
exports their documents as JSON Lines and defines their views.")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Debian keeps manual pages and changelogs gzipped; a plain `cmake --install` leaves them as they
# are.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress-for-debian.cmake)
include(CPack)
