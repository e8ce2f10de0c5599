# Input injection: the handlers against a recording synthesizer, the shared key
# vocabulary, the X11 backend against a private Xvfb, the real binary end to
# end, and a cross-compile of the Windows backend.
kb_test(unit_input
  SOURCES unit/test_input_handlers.cpp unit/test_key_names.cpp unit/test_windows_keys.cpp
          ${CMAKE_SOURCE_DIR}/platform/windows/virtual_keys.cpp
  LABELS unit)

if(NOT WIN32 AND NOT APPLE)
  find_package(X11 REQUIRED)
  kb_test(x11_input
    SOURCES x11/test_x11_synthesizer.cpp x11/test_x11_text_and_keys.cpp x11/test_x11_connection.cpp
            unit/test_x11_keysyms.cpp support/x11_window.cpp
    LABELS x11
    LIBS X11::X11 X11::xkbcommon)
  # The real binary over loopback, injecting into a private Xvfb.
  kb_test(integration_input
    SOURCES integration/test_input.cpp integration/test_input_display.cpp support/x11_window.cpp
    LABELS x11
    LIBS X11::X11 X11::xkbcommon)
endif()

# The Windows input backend cannot run here, but it must compile: each of its
# translation units goes through the MinGW-w64 cross compiler.
find_program(KB_MINGW_CXX x86_64-w64-mingw32-g++)
if(NOT KB_MINGW_CXX)
  set(KB_MINGW_CXX x86_64-w64-mingw32-g++)  # missing: the tests fail and say so
endif()
# (The whole program's Windows build is the windows preset, tested under Wine.)
set(KB_WINDOWS_INPUT_UNITS ${CMAKE_SOURCE_DIR}/platform/windows/input_synthesizer_windows.cpp
                           ${CMAKE_SOURCE_DIR}/platform/windows/virtual_keys.cpp
                           ${CMAKE_SOURCE_DIR}/platform/key_names.cpp
                           ${CMAKE_SOURCE_DIR}/platform/input_synthesizer_factory.cpp)
foreach(unit ${KB_WINDOWS_INPUT_UNITS})
  get_filename_component(stem ${unit} NAME_WE)
  add_test(NAME windows_input_compiles.${stem}
           COMMAND ${KB_MINGW_CXX} -std=c++20 -Wall -Wextra -Werror -I${CMAKE_SOURCE_DIR}
                   -c ${unit} -o ${CMAKE_CURRENT_BINARY_DIR}/${stem}.obj)
  set_tests_properties(windows_input_compiles.${stem} PROPERTIES LABELS unit TIMEOUT 300)
endforeach()
