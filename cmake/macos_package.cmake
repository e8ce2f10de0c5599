# The macOS app and its disk image.
#
#   cmake --install build/macos --prefix dist     dist/KelvoroBridge.app, signed ad hoc
#   cd build/macos && cpack -G DragNDrop          KelvoroBridge-<version>-macos.dmg
include(${CMAKE_CURRENT_LIST_DIR}/macos_bundle.cmake)

if(NOT TARGET kelvoro-bridge-gui)
  message(FATAL_ERROR "The macOS app holds the window program: configure with KB_BUILD_DESKTOP=ON")
endif()
find_program(KB_CODESIGN codesign REQUIRED)
file(GLOB KB_BUNDLE_RESOURCES ${CMAKE_SOURCE_DIR}/resources/*.ico ${CMAKE_SOURCE_DIR}/resources/*.png)
kb_macos_bundle(MAIN kelvoro-bridge WINDOW kelvoro-bridge-gui VERSION ${PROJECT_VERSION}
                RESOURCES ${KB_BUNDLE_RESOURCES} SIGN_WITH ${KB_CODESIGN})

set(CPACK_GENERATOR DragNDrop)
set(CPACK_PACKAGE_NAME ${KB_BUNDLE_NAME})
set(CPACK_PACKAGE_VENDOR KelvoroBridge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${KB_BUNDLE_NAME}-${PROJECT_VERSION}-macos)
set(CPACK_DMG_VOLUME_NAME ${KB_BUNDLE_NAME})
include(CPack)
