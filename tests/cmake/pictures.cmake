# The QR encoder and the pictures of the windowed mode, without a toolkit.
# libqrencode is the tests' second opinion on the encoder, zbarimg its reader.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KB_TEST_QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
find_program(KB_ZBARIMG zbarimg)
if(NOT KB_ZBARIMG)
  set(KB_ZBARIMG zbarimg)  # missing: the tests fail and say so
endif()
add_library(qr_reading STATIC support/qr_reading.cpp support/qr_reading.h)
kb_add_warnings(qr_reading)
target_link_libraries(qr_reading PUBLIC test_support)
target_compile_definitions(qr_reading PRIVATE KB_ZBARIMG="${KB_ZBARIMG}")
kb_test(unit_qr_code SOURCES unit/test_qr_code.cpp LABELS unit LIBS kb_qr qr_reading PkgConfig::KB_TEST_QRENCODE)
# The headless program's QR code on a terminal, read back from a pseudo-terminal.
kb_test(integration_headless_qr SOURCES integration/test_headless_qr.cpp LABELS integration TIMEOUT 180
        LIBS qr_reading)
kb_test(unit_pictures SOURCES unit/test_pictures.cpp LABELS unit LIBS desktop_pictures)
