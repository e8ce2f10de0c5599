# The QR encoder and the pictures of the windowed mode, without a toolkit.
# libqrencode is the tests' second opinion on the encoder, zbarimg its reader.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KB_TEST_QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
find_program(KB_ZBARIMG zbarimg)
if(NOT KB_ZBARIMG)
  set(KB_ZBARIMG zbarimg)  # missing: the tests fail and say so
endif()
kb_test(unit_qr_code SOURCES unit/test_qr_code.cpp LABELS unit LIBS qr_code PkgConfig::KB_TEST_QRENCODE)
target_compile_definitions(unit_qr_code PRIVATE KB_ZBARIMG="${KB_ZBARIMG}")
kb_test(unit_pictures SOURCES unit/test_pictures.cpp LABELS unit LIBS desktop_pictures)
