# The log under hostile input and faults: cut and escaped values, rotation,
# the console that never holds up serving.
kb_test(unit_log SOURCES unit/test_log_hardening.cpp LABELS unit)
kb_test(integration_log SOURCES integration/test_log_hardening.cpp LABELS integration TIMEOUT 180)
# The budget of records per address, and the records about strangers
# against what the log files hold.
kb_test(unit_peer_budget SOURCES unit/test_peer_budget.cpp LABELS unit)
# Odd files where the secret and the log belong: links, FIFOs, devices, huge files.
kb_test(integration_startup_files SOURCES integration/test_startup_files.cpp LABELS integration TIMEOUT 180)
