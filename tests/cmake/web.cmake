# The browser touchpad: its logic under Node's test runner, its serving by the
# real binary, and the page itself in a real headless Chromium.
find_program(KB_NODE node)
if(NOT KB_NODE)
  set(KB_NODE node)  # missing: the test fails and says so
endif()
set(web ${CMAKE_CURRENT_SOURCE_DIR}/web)
add_test(NAME web_logic COMMAND ${KB_NODE} --test ${web}/logic.test.mjs ${web}/gestures.test.mjs
                                ${web}/text_model.test.mjs ${web}/session.test.mjs ${web}/palette.test.mjs)
set_tests_properties(web_logic PROPERTIES LABELS web TIMEOUT 60)
# The page's sealed session: the RFC's vectors and the answers the bridge's
# code is held to (node_modules/ holds its libraries), then a run against the
# real bridge.
add_test(NAME web_seal COMMAND ${KB_NODE} --experimental-websocket --test ${CMAKE_CURRENT_SOURCE_DIR}/web/seal.test.mjs)
set_tests_properties(web_seal PROPERTIES LABELS web TIMEOUT 120
                     ENVIRONMENT "KB_BINARY=$<TARGET_FILE:kelvoro-bridge>")

add_library(web_test_support STATIC web/web_support.cpp)
kb_add_warnings(web_test_support)
target_link_libraries(web_test_support PUBLIC test_support)
target_compile_definitions(web_test_support PRIVATE KB_BINARY="$<TARGET_FILE:kelvoro-bridge>")

kb_test(unit_web_hosts SOURCES unit/test_web_hosts.cpp LABELS unit)

# Also under the sanitizers (scripts/test runs their integration label): the
# HTTP side is the bridge's code reading what any peer sends.
kb_test(web_http SOURCES web/test_page_serving.cpp web/test_page_address.cpp LABELS web integration
        LIBS web_test_support TIMEOUT 120)
target_compile_definitions(web_http PRIVATE KB_SEAL_BUNDLE="${CMAKE_BINARY_DIR}/service/web/seal.mjs")
if(KB_SANITIZE)
  return()  # the browser runs against the release build
endif()

add_library(chromium_driver STATIC web/chromium.cpp)
kb_add_warnings(chromium_driver)
target_link_libraries(chromium_driver PUBLIC web_test_support)

if(NOT WIN32 AND NOT APPLE)
  find_package(X11 REQUIRED)
  # One browser for the whole group: the binary runs as one test, its cases
  # in order (the files' order here, then each file's).
  add_executable(web_browser web/test_browser.cpp web/test_browser_pairing.cpp web/test_browser_gestures.cpp
                 web/test_browser_text_and_keys.cpp web/test_browser_sessions.cpp support/x11_window.cpp)
  kb_add_warnings(web_browser)
  target_link_libraries(web_browser PRIVATE chromium_driver GTest::gtest_main X11::X11 X11::xkbcommon)
  target_compile_definitions(web_browser PRIVATE KB_BINARY="$<TARGET_FILE:kelvoro-bridge>")
  add_test(NAME web_browser COMMAND web_browser)
  set_tests_properties(web_browser PROPERTIES LABELS web TIMEOUT 300)

  # The layout at phone sizes: its own browser, no display needed.
  add_executable(web_browser_layout web/test_browser_layout.cpp)
  target_link_libraries(web_browser_layout PRIVATE chromium_driver GTest::gtest_main)
  target_compile_definitions(web_browser_layout PRIVATE KB_BINARY="$<TARGET_FILE:kelvoro-bridge>")
  add_test(NAME web_browser_layout COMMAND web_browser_layout)
  set_tests_properties(web_browser_layout PROPERTIES LABELS web TIMEOUT 300)
endif()

# Not a test: screenshots and figures of the page (scripts/screenshot-web, scripts/bench-web).
add_executable(kb-web-tool web/web_tool.cpp)
kb_add_warnings(kb-web-tool)
target_link_libraries(kb-web-tool PRIVATE chromium_driver)
target_compile_definitions(kb-web-tool PRIVATE KB_BINARY="$<TARGET_FILE:kelvoro-bridge>")
