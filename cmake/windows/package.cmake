# The Windows artefact: a ZIP holding the program with its icon files beside
# it, where the resource lookup finds them, the README and the notices of
# what the static program contains.
#
#   cd build/windows && cpack -G ZIP        (scripts/package --windows)
#
# Beside the ZIP, its SHA-256 (<zip>.sha256, "<hash>  <name>", as sha256sum
# writes it), to publish with the download.
include(${CMAKE_SOURCE_DIR}/cmake/licences.cmake)
set(KB_NOTICES ${CMAKE_BINARY_DIR}/packaging/THIRD-PARTY-NOTICES.txt)
kb_licence_file(notices ${KB_NOTICES})

install(TARGETS kelvoro-bridge RUNTIME DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/resources/Logo.ico ${CMAKE_SOURCE_DIR}/resources/Logo@2x.png
              ${CMAKE_SOURCE_DIR}/README.md ${KB_NOTICES}
        DESTINATION .)

set(CPACK_PACKAGE_NAME kelvoro-bridge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)
