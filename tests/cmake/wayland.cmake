# Wayland input: the real bridge on a real headless GNOME desktop (mutter, the
# desktop portal and its GNOME backend on a private session bus), observed by a
# Wayland client of the tests' own. The desktop takes seconds to start, so one
# executable runs every case on one desktop: it is a single CTest test.
if(NOT WIN32 AND NOT APPLE)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KB_TEST_WAYLAND REQUIRED IMPORTED_TARGET wayland-client xkbcommon)
  pkg_get_variable(KB_WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
  find_program(KB_WAYLAND_SCANNER wayland-scanner REQUIRED)
  set(xdg_shell_xml ${KB_WAYLAND_PROTOCOLS_DIR}/stable/xdg-shell/xdg-shell.xml)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/wayland-gen)
  add_custom_command(
    OUTPUT ${gen}/xdg-shell-client-protocol.h ${gen}/xdg-shell-protocol.c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}
    COMMAND ${KB_WAYLAND_SCANNER} client-header ${xdg_shell_xml} ${gen}/xdg-shell-client-protocol.h
    COMMAND ${KB_WAYLAND_SCANNER} private-code ${xdg_shell_xml} ${gen}/xdg-shell-protocol.c
    DEPENDS ${xdg_shell_xml})
  enable_language(C)
  add_executable(wayland_observer wayland/observer.cpp ${gen}/xdg-shell-protocol.c ${gen}/xdg-shell-client-protocol.h)
  kb_add_warnings(wayland_observer)
  target_include_directories(wayland_observer PRIVATE ${gen})
  target_link_libraries(wayland_observer PRIVATE PkgConfig::KB_TEST_WAYLAND)

  # A private desktop and the bridge on it, for each desktop's test group.
  add_library(wayland_desktop_support STATIC wayland/desktop_support.cpp)
  kb_add_warnings(wayland_desktop_support)
  target_link_libraries(wayland_desktop_support PUBLIC test_support)
  target_compile_definitions(wayland_desktop_support PRIVATE KB_OBSERVER="$<TARGET_FILE:wayland_observer>")
  add_dependencies(wayland_desktop_support wayland_observer)

  # kb_wayland_test(NAME SOURCE TIMEOUT [DEFINITION...]): one desktop's group,
  # a single CTest test so that its cases share the desktop.
  function(kb_wayland_test name source timeout)
    add_executable(${name} ${source})
    kb_add_warnings(${name})
    target_link_libraries(${name} PRIVATE wayland_desktop_support GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE ${ARGN})
    add_dependencies(${name} wayland_observer kelvoro-bridge)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS wayland TIMEOUT ${timeout})
  endfunction()

  kb_wayland_test(wayland_portal_input wayland/test_portal_input.cpp 600 KB_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # The bridge against a stand-in for the portal that stalls or refuses a call.
  kb_wayland_test(wayland_portal_queue wayland/test_portal_queue.cpp 300 KB_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

# The same on a headless sway (wlroots): virtual pointer and keyboard, no portal.
if(NOT WIN32 AND NOT APPLE)
  kb_wayland_test(wayland_wlroots_input wayland/test_wlroots_input.cpp 300)
endif()

# The same on a headless KDE (KWin with a virtual output and the portal's KDE
# backend): no consent dialog, the wheel, the session closed by the desktop.
if(NOT WIN32 AND NOT APPLE)
  find_program(KB_KDE_PORTAL_BACKEND xdg-desktop-portal-kde
               PATHS /usr/libexec /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/libexec NO_DEFAULT_PATH)
  if(NOT KB_KDE_PORTAL_BACKEND)
    set(KB_KDE_PORTAL_BACKEND /usr/libexec/xdg-desktop-portal-kde)  # missing: the test fails and says so
  endif()
  kb_wayland_test(wayland_kde_input wayland/test_kde_input.cpp 300 KDE_PORTAL_BACKEND="${KB_KDE_PORTAL_BACKEND}")

  # Reading the layouts of a compositor's keymap.
  kb_test(unit_compositor_keymap
    SOURCES unit/test_compositor_keymap.cpp ${CMAKE_SOURCE_DIR}/platform/wayland/portal/compositor_keymap.cpp
    LABELS unit
    LIBS PkgConfig::KB_TEST_WAYLAND)

  # The Wayland input module in a process that exports nothing to it.
  kb_test(unit_wayland_module SOURCES unit/test_wayland_module.cpp LABELS unit LIBS ${CMAKE_DL_LIBS})
  target_compile_definitions(unit_wayland_module PRIVATE KB_WAYLAND_MODULE="$<TARGET_FILE:kelvoro-bridge-wayland>")
  add_dependencies(unit_wayland_module kelvoro-bridge-wayland)

  # The portal's restore token on the real files seam.
  kb_test(unit_restore_token
    SOURCES unit/test_restore_token.cpp ${CMAKE_SOURCE_DIR}/platform/wayland/portal/restore_token.cpp
    LABELS unit)
endif()
