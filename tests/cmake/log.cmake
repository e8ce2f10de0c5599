# The log under hostile input and faults: cut and escaped values, the budget
# per address, rotation, the console that never holds up serving.
kb_test(unit_log SOURCES unit/test_log_hardening.cpp LABELS unit)
kb_test(integration_log SOURCES integration/test_log_hardening.cpp LABELS integration TIMEOUT 180)
# Odd files where the secret and the log belong: links, FIFOs, devices, huge files.
kb_test(integration_startup_files SOURCES integration/test_startup_files.cpp LABELS integration TIMEOUT 180)
