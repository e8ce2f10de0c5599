# The sealed session's cryptography: the RFC's vectors, wrong passwords, and
# frames that are replayed, reordered, dropped or changed.
kb_test(unit_seal SOURCES unit/test_seal.cpp LABELS unit LIBS seal)
# The sealed sign-in inside the per-connection routine, without a socket.
kb_test(unit_sealed_sign_in SOURCES unit/test_sealed_sign_in.cpp LABELS unit)
# The paired browsers' file.
kb_test(unit_paired_devices SOURCES unit/test_paired_devices.cpp LABELS unit)
# The browser QR's one-time code.
kb_test(unit_pairing_code SOURCES unit/test_pairing_code.cpp LABELS unit)
