# The window's decisions without a toolkit: the desktop core against a
# recording view, seam and bridge backend.
if(TARGET desktop_core)
  kb_test(unit_desktop_core
          SOURCES unit/test_desktop_core_texts.cpp unit/test_desktop_core_pairing.cpp
                  unit/test_desktop_core_server.cpp unit/test_desktop_core_window.cpp
                  unit/test_desktop_core_update.cpp
          LABELS unit LIBS desktop_core)
endif()
