# Install layout and the Debian package.
#
#   cmake --install build/release --prefix /usr/local
#   cd build/release && cpack -G DEB        (scripts/package does both steps of a release)
#
# <prefix>/bin/kelvoro-bridge
# <prefix>/lib/kelvoro-bridge/kelvoro-bridge-gui          the window program, started from ../lib/kelvoro-bridge
# <prefix>/lib/kelvoro-bridge/modules/kelvoro-bridge-wayland.so   Wayland input, loaded on a Wayland session
# <prefix>/share/kelvoro-bridge/             Logo.ico, Logo@2x.png (found by the resource lookup)
# <prefix>/share/applications/example.kelvoro.KelvoroBridge.desktop
# <prefix>/share/icons/hicolor/NxN/apps/kelvoro-bridge.png
# <prefix>/share/doc/kelvoro-bridge/README.md, docs/ (the pages and pictures it links to),
#                                     copyright, changelog.gz
# <prefix>/share/man/man1/kelvoro-bridge.1.gz
# <prefix>/share/metainfo/example.kelvoro.KelvoroBridge.metainfo.xml  software-centre data
include(GNUInstallDirs)

# The running program looks for its files in ../share/kelvoro-bridge (and its
# window program in ../lib/kelvoro-bridge) next to its own folder; other layouts
# install files it will not find.
if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin" OR NOT CMAKE_INSTALL_DATADIR STREQUAL "share")
  message(WARNING "KelvoroBridge finds its icon files only when they are installed in share/ beside bin/ "
                  "(CMAKE_INSTALL_BINDIR=${CMAKE_INSTALL_BINDIR}, CMAKE_INSTALL_DATADIR=${CMAKE_INSTALL_DATADIR})")
endif()
set(KB_INSTALL_RESOURCE_DIR ${CMAKE_INSTALL_DATADIR}/kelvoro-bridge)
set(KB_PACKAGE_MAINTAINER "KelvoroBridge developers <kelvoro-bridge@example.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

install(TARGETS kelvoro-bridge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET kelvoro-bridge-gui)
  # A private program, not a command for the user: lib/kelvoro-bridge whatever
  # CMAKE_INSTALL_LIBDIR says, since kelvoro-bridge finds it from bin/.
  install(TARGETS kelvoro-bridge-gui RUNTIME DESTINATION lib/kelvoro-bridge)
endif()

if(TARGET kelvoro-bridge-wayland)
  # A plug-in, not a library for the linker: in a folder of its own below
  # lib/kelvoro-bridge, where no ldconfig run is needed (CPack would add one
  # to the package's scripts for a shared object right in a folder of lib/).
  install(TARGETS kelvoro-bridge-wayland LIBRARY DESTINATION lib/kelvoro-bridge/modules
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

file(GLOB KB_INSTALL_RESOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/resources/*.ico ${CMAKE_SOURCE_DIR}/resources/*.png)
if(KB_INSTALL_RESOURCES)
  install(FILES ${KB_INSTALL_RESOURCES} DESTINATION ${KB_INSTALL_RESOURCE_DIR})
endif()

# The menu entry and the software-centre data share one id (the maker's site's
# name reversed).
set(KB_APP_ID example.kelvoro.KelvoroBridge)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${KB_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvoro-bridge)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvoro-bridge/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

# What a distribution's package carries beside the programs: the copyright
# file, a changelog for the version and the manual page, the last two
# compressed as Debian wants them (gzip -9n: no name, no time stamp).
include(${CMAKE_SOURCE_DIR}/cmake/licences.cmake)
set(KB_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
kb_licence_file(copyright ${KB_PACKAGING_DIR}/copyright)
install(FILES ${KB_PACKAGING_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvoro-bridge)

find_program(KB_SCDOC scdoc REQUIRED)
find_program(KB_GZIP gzip REQUIRED)
configure_file(${CMAKE_SOURCE_DIR}/packaging/kelvoro-bridge.1.scd ${KB_PACKAGING_DIR}/kelvoro-bridge.1.scd @ONLY)
# The release's date, for the changelog entry: SOURCE_DATE_EPOCH when set
# (reproducible builds), else the day the build was configured.
string(TIMESTAMP KB_RELEASE_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
string(TIMESTAMP KB_RELEASE_DAY "%Y-%m-%d" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${KB_PACKAGING_DIR}/changelog @ONLY)
# The software-centre data describes the window application (and links the
# maker's site, a setting of the desktop build).
if(TARGET kelvoro-bridge-gui)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${KB_APP_ID}.metainfo.xml.in
                 ${KB_PACKAGING_DIR}/${KB_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${KB_PACKAGING_DIR}/${KB_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()
add_custom_command(
  OUTPUT ${KB_PACKAGING_DIR}/kelvoro-bridge.1.gz ${KB_PACKAGING_DIR}/changelog.gz
  COMMAND sh -c "'${KB_SCDOC}' < kelvoro-bridge.1.scd > kelvoro-bridge.1"
  COMMAND ${KB_GZIP} -9nf kelvoro-bridge.1
  COMMAND ${KB_GZIP} -9nkf changelog
  DEPENDS ${KB_PACKAGING_DIR}/kelvoro-bridge.1.scd ${KB_PACKAGING_DIR}/changelog
  WORKING_DIRECTORY ${KB_PACKAGING_DIR}
  COMMENT "Writing the manual page and the changelog" VERBATIM)
add_custom_target(kb_package_docs ALL DEPENDS ${KB_PACKAGING_DIR}/kelvoro-bridge.1.gz ${KB_PACKAGING_DIR}/changelog.gz)
install(FILES ${KB_PACKAGING_DIR}/kelvoro-bridge.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KB_PACKAGING_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvoro-bridge)

# Menu icons in the sizes desktops ask for, scaled from the tray picture at
# build time by a small Qt tool with the tray picture's Lanczos resampler
# (desktop/CMakeLists.txt; without the desktop, no window and no menu icons).
set(KB_ICON_SIZES 48 64 128 256)
set(KB_ICON_SOURCE ${CMAKE_SOURCE_DIR}/resources/Logo@2x.png)
set(KB_ICON_DIR ${CMAKE_BINARY_DIR}/icons/hicolor)
if(KB_ICON_SOURCE IN_LIST KB_INSTALL_RESOURCES AND TARGET kb-scale-icons)
  set(KB_ICON_FILES)
  foreach(size ${KB_ICON_SIZES})
    set(icon ${KB_ICON_DIR}/${size}x${size}/apps/kelvoro-bridge.png)
    list(APPEND KB_ICON_FILES ${icon})
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_command(
    OUTPUT ${KB_ICON_FILES}
    COMMAND kb-scale-icons ${KB_ICON_SOURCE} ${KB_ICON_DIR} ${KB_ICON_SIZES}
    DEPENDS kb-scale-icons ${KB_ICON_SOURCE}
    COMMENT "Scaling the menu icons from Logo@2x.png"
    VERBATIM)
  add_custom_target(kb_icons ALL DEPENDS ${KB_ICON_FILES})
else()
  set(KB_ICON_SIZES)
endif()

# The Debian package. dpkg-shlibdeps (dpkg-dev) works out the library dependencies.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvoro-bridge)
set(CPACK_PACKAGE_VENDOR KelvoroBridge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remote mouse, keyboard and power switch for a phone on the LAN")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "KelvoroBridge lets a phone or tablet on the local network act as a remote"
  "mouse, keyboard and power switch for this PC. It serves WebSocket"
  "connections, admits a client only after it presents the pairing PIN or the"
  "admin password, and turns the client's messages into pointer moves, clicks,"
  "scrolls, key presses, typed text, and shutdown, restart and lock commands."
  "A window with a QR code and a tray icon pairs the phone; --no-gui runs it"
  "headless.")
set(CPACK_PACKAGE_CONTACT ${KB_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KB_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The screen lock runs xdg-screensaver.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
include(CPack)
