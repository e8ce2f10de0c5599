# Input injection: the handlers against a recording synthesizer, the shared key
# vocabulary, the X11 backend against a private Xvfb, the real binary end to
# end, and a cross-compile of the Windows backend.
kb_test(input_handlers_test
  SOURCES unit/input_handlers_test.cpp unit/key_names_test.cpp
  LABELS unit)

if(NOT WIN32 AND NOT APPLE)
  find_package(X11 REQUIRED)
  kb_test(x11_synthesizer_test
    SOURCES x11/x11_synthesizer_test.cpp support/x11_window.cpp
    LABELS x11
    LIBS X11::X11 X11::xkbcommon)
  # The real binary over loopback, injecting into a private Xvfb.
  kb_test(input_e2e_test
    SOURCES integration/input_e2e_test.cpp support/x11_window.cpp
    LABELS x11
    LIBS X11::X11 X11::xkbcommon)
endif()

# The Windows backend cannot run here, but it must compile: each of its
# translation units goes through the MinGW-w64 cross compiler.
find_program(KB_MINGW_CXX x86_64-w64-mingw32-g++)
if(KB_MINGW_CXX)
  file(GLOB KB_WINDOWS_UNITS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/windows/*.cpp)
  list(APPEND KB_WINDOWS_UNITS ${CMAKE_SOURCE_DIR}/platform/key_names.cpp
                               ${CMAKE_SOURCE_DIR}/platform/input_synthesizer_factory.cpp)
  set(KB_MINGW_OUT ${CMAKE_CURRENT_BINARY_DIR}/mingw)
  file(MAKE_DIRECTORY ${KB_MINGW_OUT})
  foreach(unit ${KB_WINDOWS_UNITS})
    get_filename_component(stem ${unit} NAME_WE)
    add_test(NAME windows_compiles.${stem}
             COMMAND ${KB_MINGW_CXX} -std=c++20 -Wall -Wextra -Werror -I${CMAKE_SOURCE_DIR}
                     -c ${unit} -o ${KB_MINGW_OUT}/${stem}.obj)
    set_tests_properties(windows_compiles.${stem} PROPERTIES LABELS unit TIMEOUT 300)
  endforeach()
else()
  message(WARNING "x86_64-w64-mingw32-g++ not found: the Windows backend is not compile-checked")
endif()
