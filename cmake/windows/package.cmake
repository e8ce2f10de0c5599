# The Windows artefact: a ZIP holding the program with its icon files beside
# it, where the resource lookup finds them, and the README.
#
#   cd build/windows && cpack -G ZIP        (scripts/package --windows)
install(TARGETS kelvoro-bridge RUNTIME DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/resources/Logo.ico ${CMAKE_SOURCE_DIR}/resources/Logo@2x.png
              ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION .)

set(CPACK_PACKAGE_NAME kelvoro-bridge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
