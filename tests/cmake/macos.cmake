# The macOS input backend's own sources, compiled against declarations of the
# system calls they make (macos/quartz_declarations.h) and linked with a
# recorder of those calls, which the tests read back. They are plain C++ and
# run on every system, a Mac included. The permission is asked once a process,
# so the denied and the stale-grant paths have programs of their own. The
# macOS form of the executable-path seam runs here too.
set(KB_QUARTZ_BACKEND ${CMAKE_SOURCE_DIR}/platform/macos/input_synthesizer_macos.cpp
                      ${CMAKE_SOURCE_DIR}/platform/macos/accessibility_permission.cpp
                      ${CMAKE_SOURCE_DIR}/platform/macos/click_counter.cpp
                      ${CMAKE_SOURCE_DIR}/platform/macos/virtual_keys.cpp
                      ${CMAKE_SOURCE_DIR}/platform/key_names.cpp
                      macos/quartz_recorder.cpp
                      macos/quartz_event_text.cpp)
foreach(name macos_input macos_input_denied macos_input_stale)
  if(name STREQUAL macos_input)
    set(sources macos/test_quartz_pointer.cpp macos/test_quartz_keyboard.cpp macos/test_quartz_permission.cpp
                macos/test_macos_keys.cpp macos/test_reported_path.cpp)
  elseif(name STREQUAL macos_input_denied)
    set(sources macos/test_quartz_denied.cpp)
  else()
    set(sources macos/test_quartz_stale.cpp)
  endif()
  add_executable(${name} ${sources} ${KB_QUARTZ_BACKEND})
  kb_add_warnings(${name})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE KB_QUARTZ_RECORDING=1)
  target_link_libraries(${name} PRIVATE GTest::gtest_main)
  gtest_discover_tests(${name} PROPERTIES LABELS unit TIMEOUT 60 DISCOVERY_TIMEOUT 60)
endforeach()

# On a Mac, the real system's events: made (never posted) and read back, to
# show that what the recorder assumes of them holds there.
if(APPLE)
  add_executable(macos_quartz_smoke macos/test_quartz_smoke.cpp)
  kb_add_warnings(macos_quartz_smoke)
  target_link_libraries(macos_quartz_smoke PRIVATE GTest::gtest_main
                        "-framework ApplicationServices" "-framework CoreFoundation" "-framework AppKit")
  gtest_discover_tests(macos_quartz_smoke PROPERTIES LABELS unit TIMEOUT 60 DISCOVERY_TIMEOUT 60)
endif()

# The app bundle laid out by cmake/macos_bundle.cmake with stand-in programs,
# where no Mac builds the real one (a Mac's workflow checks that one itself).
if(NOT APPLE)
  find_program(KB_PYTHON3 python3 REQUIRED)
  add_test(NAME macos_bundle
           COMMAND ${KB_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/package/check_macos_bundle.py
                   ${CMAKE_SOURCE_DIR} ${CMAKE_GENERATOR} ${CMAKE_CXX_COMPILER})
  set_tests_properties(macos_bundle PROPERTIES LABELS unit TIMEOUT 600)
endif()
