# The sealed session's cryptography: the RFC's vectors, wrong passwords, and
# frames that are replayed, reordered, dropped or changed.
kb_test(unit_seal SOURCES unit/test_seal.cpp LABELS unit LIBS seal)
