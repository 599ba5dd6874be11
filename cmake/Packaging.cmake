# The installed tree is the build's: the program with binary/blast-dbf and images/favicon.png beside
# it, in a folder of its own; a link on the PATH, a desktop entry and an icon make it a desktop program.
include(GNUInstallDirs)

set(VORN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/vorn-desktop)

install(TARGETS vorn_desktop vorn-dbc2csv vorn-sinan vorn-dados RUNTIME DESTINATION ${VORN_INSTALL_DIR})
install(TARGETS blast-dbf RUNTIME DESTINATION ${VORN_INSTALL_DIR}/binary)
install(FILES ${PROJECT_SOURCE_DIR}/images/favicon.png DESTINATION ${VORN_INSTALL_DIR}/images)
# vorn-dbc2csv --help names these paths for the form of the CSV and of the Parquet files.
install(FILES ${PROJECT_SOURCE_DIR}/docs/csv_form.md ${PROJECT_SOURCE_DIR}/docs/parquet_form.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vorn-desktop)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vorn-desktop.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/images/favicon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps
        RENAME vorn-desktop.png)
# The programs find their own folder through /proc/self/exe, which resolves the links.
install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK ../${VORN_INSTALL_DIR}/vorn_desktop
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vorn-desktop\" SYMBOLIC)
    file(CREATE_LINK ../${VORN_INSTALL_DIR}/vorn-dbc2csv
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vorn-dbc2csv\" SYMBOLIC)
    file(CREATE_LINK ../${VORN_INSTALL_DIR}/vorn-sinan
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vorn-sinan\" SYMBOLIC)
    file(CREATE_LINK ../${VORN_INSTALL_DIR}/vorn-dados
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vorn-dados\" SYMBOLIC)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorn-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "VORN <suporte@vorn.local>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Extratos de datasets do serviço VORN")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window needs a platform plugin; the remembered sign-in needs a Secret Service to talk to.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
