# The window's decisions without a toolkit: the desktop core against a
# recording view, seam and bridge backend.
if(TARGET desktop_core)
  kb_test(unit_desktop_core SOURCES unit/test_desktop_core.cpp LABELS unit LIBS desktop_core)
endif()
