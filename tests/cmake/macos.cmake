# The macOS input backend cannot run here: its own sources are compiled
# against declarations of the system calls they make (macos/quartz_declarations.h)
# and linked with a recorder of those calls, which the tests read back. The
# permission check is asked once a process, so the denied path has a program
# of its own. The macOS form of the executable-path seam runs here too.
if(APPLE)
  return()  # the real backend is built there; these tests are for other systems
endif()
set(KB_QUARTZ_BACKEND ${CMAKE_SOURCE_DIR}/platform/macos/input_synthesizer_macos.cpp
                      ${CMAKE_SOURCE_DIR}/platform/macos/virtual_keys.cpp
                      ${CMAKE_SOURCE_DIR}/platform/key_names.cpp
                      macos/quartz_recorder.cpp)
foreach(name macos_input macos_input_denied)
  if(name STREQUAL macos_input)
    set(sources macos/test_quartz_backend.cpp macos/test_macos_keys.cpp macos/test_reported_path.cpp)
  else()
    set(sources macos/test_quartz_denied.cpp)
  endif()
  add_executable(${name} ${sources} ${KB_QUARTZ_BACKEND})
  kb_add_warnings(${name})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE KB_QUARTZ_RECORDING=1)
  target_link_libraries(${name} PRIVATE GTest::gtest_main)
  gtest_discover_tests(${name} PROPERTIES LABELS unit TIMEOUT 60 DISCOVERY_TIMEOUT 60)
endforeach()
