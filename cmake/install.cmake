# `cmake --install` lays out a prefix: bin/hilo and bin/hilo-server, each program's data under
# share/ (found at run time beside the binary: src/install/data_paths.h), the docs. `cpack -G DEB`
# (scripts/package.sh) makes two Debian packages of it: `hilo` (the game) and `hilo-server` (the
# service, with its configuration under /etc/hilo-server and its data under /var/lib/hilo-server).
include(GNUInstallDirs)

# The game: its layouts, and the title and operator files of the server it starts in-process.
install(TARGETS hilo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT game)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/layouts/ DESTINATION ${CMAKE_INSTALL_DATADIR}/hilo/layouts COMPONENT game)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/config/ DESTINATION ${CMAKE_INSTALL_DATADIR}/hilo/config COMPONENT game)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/hilo/hilo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT game)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/hilo/hilo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT game)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/layouts.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/hilo COMPONENT game)

# The server: the shipped title and operator files as defaults beside it.
install(TARGETS hilo-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/config/ DESTINATION ${CMAKE_INSTALL_DATADIR}/hilo-server/config COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/scaling.md ${CMAKE_SOURCE_DIR}/docs/architecture.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/hilo-server COMPONENT server)
# The service's files under the system's own folders: only in the package (a component install,
# which cpack does), never by a plain `cmake --install --prefix DIR`.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/config/ DESTINATION /etc/hilo-server COMPONENT server EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/hilo-server/server.env DESTINATION /etc/hilo-server
        COMPONENT server EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/hilo-server/hilo-server.service DESTINATION lib/systemd/system
        COMPONENT server EXCLUDE_FROM_ALL)

# Every file under /etc is the operator's to change: dpkg keeps their edits at an upgrade.
file(GLOB_RECURSE hilo_etc_files RELATIVE ${CMAKE_SOURCE_DIR}/config CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/config/*)
list(SORT hilo_etc_files)
set(hilo_conffiles "/etc/hilo-server/server.env\n")
foreach(f IN LISTS hilo_etc_files)
  string(APPEND hilo_conffiles "/etc/hilo-server/${f}\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/packaging/hilo-server/conffiles "${hilo_conffiles}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hilo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Hi-Lo Dice")
set(CPACK_PACKAGE_CONTACT "Hi-Lo Dice developers <dev@hilodice.invalid>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL game server)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# Dependencies from the libraries the binaries link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_GAME_PACKAGE_NAME hilo)
set(CPACK_DEBIAN_GAME_PACKAGE_SECTION games)
set(CPACK_DEBIAN_GAME_PACKAGE_DEPENDS "fonts-dejavu-core")  # the window's text (src/app/gui/window.cpp)
set(CPACK_COMPONENT_GAME_DESCRIPTION "reward dice game\n Throw the die and bet whether the next face comes up Lo or Hi. The game\n starts its own backend in-process; it plays on any hilo-server too.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME hilo-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_COMPONENT_SERVER_DESCRIPTION "Hi-Lo Dice reference backend\n Accounts, sessions, virtual currencies, catalog purchases and the operator's\n endpoints of the Hi-Lo Dice game, on SQLite or PostgreSQL, as a systemd service.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/hilo-server/postinst ${CMAKE_SOURCE_DIR}/packaging/hilo-server/prerm
    ${CMAKE_SOURCE_DIR}/packaging/hilo-server/postrm ${CMAKE_BINARY_DIR}/packaging/hilo-server/conffiles)
include(CPack)
