# Power actions and the process launcher.
kb_test(unit_power
  SOURCES unit/test_process_launcher.cpp unit/test_power_actions.cpp unit/test_windows_command_line.cpp
  LABELS unit)

# The real bridge with a PATH of fake commands.
kb_test(integration_power SOURCES integration/test_power.cpp LABELS integration)

# The Windows launcher, compiled with the MinGW-w64 cross compiler.
find_program(KB_MINGW_CXX x86_64-w64-mingw32-g++)
if(NOT KB_MINGW_CXX)
  set(KB_MINGW_CXX x86_64-w64-mingw32-g++)  # missing: the test fails and says so
endif()
add_test(NAME windows_launcher_compiles
  COMMAND ${KB_MINGW_CXX} -std=c++20 -Wall -Wextra -Werror -I${CMAKE_SOURCE_DIR}
          -c ${CMAKE_SOURCE_DIR}/platform/windows/process_launcher.cpp
          -o ${CMAKE_CURRENT_BINARY_DIR}/process_launcher_windows.obj)
set_tests_properties(windows_launcher_compiles PROPERTIES LABELS unit TIMEOUT 120)
