kb_test(unit_core SOURCES unit/test_protocol.cpp unit/test_credentials.cpp unit/test_files.cpp unit/test_auth_throttle.cpp
                        unit/test_os_seams.cpp LABELS unit)
# The places of unauthenticated connections, without sockets.
kb_test(unit_admission SOURCES unit/test_admission.cpp LABELS unit)
# The per-connection routine without a socket, against recording fakes.
kb_test(unit_client_session SOURCES unit/test_client_session.cpp LABELS unit)
# One of these serves on the default port 8766, as do some windowed-mode tests.
kb_test(integration_headless SOURCES integration/test_headless.cpp LABELS integration TIMEOUT 180 LOCK kb_port_8766)
kb_test(integration_bridge_server SOURCES integration/test_bridge_server.cpp LABELS integration TIMEOUT 180)
kb_test(integration_faults SOURCES integration/test_faults.cpp LABELS integration TIMEOUT 180)
# Peers without the PIN: many source addresses, crowds, queued AUTHs, slow commands.
kb_test(integration_hostile_lan SOURCES integration/test_hostile_lan.cpp LABELS integration TIMEOUT 180)
# Strangers against the real binary: log floods, crowds beside the owner,
# pages of other sites and host names.
kb_test(integration_hostile_lan_admission SOURCES integration/test_hostile_lan_admission.cpp LABELS integration
        LIBS web_test_support TIMEOUT 240)
# One connection against a peer that does not play fair: message sizes before
# the PIN, bytes sent with the upgrade, the request size limit, queued input
# when the peer leaves or the bridge stops.
kb_test(integration_connection SOURCES integration/test_connection.cpp support/raw_peer.cpp LABELS integration
        TIMEOUT 180)
# --help and --version against the other first arguments, the binary as a process.
kb_test(integration_command_line SOURCES integration/test_command_line.cpp LABELS integration)
target_compile_definitions(integration_command_line PRIVATE KB_PROJECT_VERSION="${PROJECT_VERSION}"
                           KB_HAS_WINDOW_PROGRAM=$<TARGET_EXISTS:kelvoro-bridge-gui>)
