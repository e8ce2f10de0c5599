# Windowed mode: the main window, pairing panel, server control and tray, on a
# private Xvfb with a real tray host (trayer).
if(KB_BUILD_DESKTOP)
  find_package(X11 REQUIRED)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_library(gui_test_support STATIC gui/gui_support.cpp gui/window_checks.cpp)
  kb_add_warnings(gui_test_support)
  target_link_libraries(gui_test_support PUBLIC test_support desktop_qt X11::X11 GTest::gtest)

  kb_test(gui_window_test
    SOURCES gui/test_main_window.cpp gui/test_server_control.cpp gui/test_tray.cpp gui/test_settings_in_app.cpp
    LABELS gui LIBS gui_test_support Qt6::Test TIMEOUT 120)
  kb_test(gui_no_tray_test SOURCES gui/test_no_tray.cpp LABELS gui LIBS gui_test_support TIMEOUT 120)
  kb_test(desktop_pictures_test SOURCES gui/test_pictures.cpp LABELS unit LIBS gui_test_support)

  # The real binary in windowed mode. Its server can only listen on the
  # default port 8766 here, so these tests hold a lock on that port.
  add_executable(gui_binary_test gui/test_windowed_binary.cpp)
  kb_add_warnings(gui_binary_test)
  target_link_libraries(gui_binary_test PRIVATE gui_test_support GTest::gtest_main)
  target_compile_definitions(gui_binary_test PRIVATE KB_BINARY="$<TARGET_FILE:kelvoro-bridge>")
  gtest_discover_tests(gui_binary_test PROPERTIES LABELS gui TIMEOUT 120 RESOURCE_LOCK kb_port_8766
                       DISCOVERY_TIMEOUT 60)
endif()
