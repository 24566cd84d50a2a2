# What `cmake --install` puts in place and `cpack -G DEB` packs (scripts/package): the
# program, its ten libraries as private libraries beside each other, found through the
# program's RUNPATH, and the desktop's entry, icon, metainfo and manual page. Headers,
# tests, benchmarks, fuzz targets and the platform's programs are not installed.
# Debian's own prefix, where the multiarch library folder and the program's system share
# folder are, unless the configuration names another.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)

set(CORVANEL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/corvanel)
set(CORVANEL_PACKAGED_LIBRARIES
    corvanelGui vanehub fennvane birchvane qsmclient qsmcommon strovex strovexGui Rimefold pelvantor)

set_target_properties(corvanel PROPERTIES INSTALL_RPATH "$ORIGIN/../${CORVANEL_PRIVATE_LIBDIR}")
# The libraries find each other in their own folder.
set_target_properties(${CORVANEL_PACKAGED_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS corvanel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${CORVANEL_PACKAGED_LIBRARIES}
    LIBRARY DESTINATION ${CORVANEL_PRIVATE_LIBDIR} NAMELINK_SKIP)

set(dist ${PROJECT_SOURCE_DIR}/gui/corvanel/dist)
install(FILES ${dist}/corvanel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${dist}/corvanel.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The window's own picture, as the GUI bundles it.
install(FILES ${PROJECT_SOURCE_DIR}/gui/shared/resources/icons/app--32.svgh
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME corvanel.svg)

# Debian wants the manual page and the changelog compressed, reproducibly (no name, no time).
find_program(CORVANEL_GZIP gzip REQUIRED)
set(packed ${PROJECT_BINARY_DIR}/package-files)
add_custom_command(OUTPUT ${packed}/corvanel.1.gz ${packed}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${packed}
    COMMAND ${CORVANEL_GZIP} -9nc ${dist}/corvanel.1 > ${packed}/corvanel.1.gz
    COMMAND ${CORVANEL_GZIP} -9nc ${dist}/changelog > ${packed}/changelog.gz
    DEPENDS ${dist}/corvanel.1 ${dist}/changelog
    COMMENT "Compressing the manual page and the changelog")
add_custom_target(corvanel_package_files ALL DEPENDS ${packed}/corvanel.1.gz ${packed}/changelog.gz)
install(FILES ${packed}/corvanel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${packed}/changelog.gz ${dist}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The package's version is the one the program shows (common/helpers/version.cpp).
file(STRINGS ${PROJECT_SOURCE_DIR}/common/helpers/version.cpp version_line REGEX "VersionInfo info\\{")
string(REGEX MATCH "QStringLiteral\\(\"([0-9][0-9.]*)\"\\)" _ "${version_line}")
if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "No version in common/helpers/version.cpp")
endif()
set(CPACK_PACKAGE_VERSION ${CMAKE_MATCH_1})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvanel)
set(CPACK_PACKAGE_VENDOR orbwell)
set(CPACK_PACKAGE_CONTACT "corvanel developers <developers@corvanel.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the quellin network-topology platform")
# Debian's extended description: lines of at most 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "corvanel logs an operator in to a quellin master through its Glacier2 router,"
    "browses the catalogs of entity and topology entries, opens topologies and"
    "watches them change live, draws and drives virtual networks, and opens the"
    "SPICE or WebMKS consoles of running machines.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Private libraries: dpkg-shlibdeps finds them in the package, not in a shlibs file.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_FULL_LIBDIR}/corvanel)
# Loaded at run time, so not found by dpkg-shlibdeps: the mosaic's Qt Quick module.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qml-module-qtquick2")
# The capture dialog opens Wireshark and probes dumpcap; the client works without them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wireshark, wireshark-common")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
# Only what the rules above install, not the rules of imported projects.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
