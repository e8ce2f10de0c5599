kb_test(unit_core SOURCES unit/test_protocol.cpp unit/test_files.cpp unit/test_auth_throttle.cpp LABELS unit)
kb_test(integration_headless SOURCES integration/test_headless.cpp LABELS integration TIMEOUT 180)
kb_test(integration_bridge_server SOURCES integration/test_bridge_server.cpp LABELS integration TIMEOUT 180)
kb_test(integration_faults SOURCES integration/test_faults.cpp LABELS integration TIMEOUT 180)
