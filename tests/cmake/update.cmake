# The settings window and the update check.
if(NOT TARGET desktop_qt)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Test)
find_package(X11 REQUIRED)

kb_test(unit_update_version SOURCES unit/test_update_version.cpp LABELS unit LIBS desktop_core)
# Against a local HTTPS server, the site taken from the environment.
kb_test(https_update_check
        SOURCES integration/test_update_check_replies.cpp integration/test_update_check_waits.cpp
                integration/update_check_site.cpp gui/window_checks.cpp
        LABELS https x11 LIBS desktop_qt Qt6::Test X11::X11 TIMEOUT 120)
kb_test(gui_settings_window SOURCES gui/test_settings_window.cpp gui/window_checks.cpp LABELS gui
        LIBS desktop_qt Qt6::Test X11::X11)
