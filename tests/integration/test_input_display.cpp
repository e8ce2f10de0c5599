// The real headless bridge and the X server it injects into: a server that
// goes away, comes back or is missing at start, and an Xwayland display.
#include "tests/integration/input_end_to_end.h"
#include "tests/support/test_support.h"
#include "tests/support/x11_window.h"
#include "tests/support/xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace kb {
namespace {

using namespace std::chrono_literals;
using test::count;
using test::on_display;

TEST(InputEndToEnd, ServesOnWhenTheXServerGoesAway) {
  std::signal(SIGPIPE, SIG_IGN);
  test::Xvfb xvfb;
  test::HeadlessBridge bridge(on_display(xvfb.display()));
  test::WsClient client(bridge.port());
  client.auth(bridge.secret());
  client.send(R"({"type": "KEY_INPUT", "key": "a"})");
  ASSERT_EQ(client.recv(), R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})");

  xvfb.kill();
  for (int i = 0; i < 3; ++i) client.send(R"({"type": "MOUSE_MOVE", "dx": 1})");
  for (int i = 0; i < 2; ++i) {
    client.send(R"({"type": "KEY_INPUT", "key": "a"})");
    const auto reply = client.recv();
    ASSERT_TRUE(reply.has_value());
    EXPECT_NE(reply->find(R"({"type": "ERROR", "message": ")"), std::string::npos) << *reply;
    EXPECT_NE(reply->find("X display"), std::string::npos) << *reply;
  }
  EXPECT_GE(count(bridge.log(), "[ERROR] Failed to move mouse: "), 2u);  // the first may still get through
  EXPECT_EQ(count(bridge.log(), "[ERROR] Failed to execute keyboard action: "), 2u);

  // Still serving: a new client is admitted, and the process ends normally.
  test::WsClient another(bridge.port());
  EXPECT_EQ(another.auth(bridge.secret()), R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");
  EXPECT_TRUE(bridge.process().running());
  bridge.process().send_signal(SIGTERM);
  EXPECT_EQ(bridge.process().wait(10s), 0);
}

// A server on a display number of its own, high above the ones Xvfb picks
// by itself, so that it can be started again on the same number.
std::unique_ptr<test::Xvfb> xvfb_on_own_number() {
  for (int n = 700 + ::getpid() % 3000, tries = 0; tries < 20; ++n, ++tries) {
    try {
      std::string display = ":";
      display += std::to_string(n);  // (not ":" + ..., which GCC 12 misreads under -Wrestrict)
      return std::make_unique<test::Xvfb>("1280x1024x24", display);
    } catch (const std::exception&) {
      // Taken: the next one.
    }
  }
  throw std::runtime_error("no free display number for Xvfb");
}

// Presses "a" until the reply is a success; the display is opened again at
// most once a second.
bool key_press_succeeds_eventually(test::WsClient& client) {
  return test::eventually(
      [&] {
        client.send(R"({"type": "KEY_INPUT", "key": "a"})");
        return client.recv() == R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})";
      },
      15s);
}

TEST(InputEndToEnd, AnXServerThatComesBackIsUsedAgain) {
  std::signal(SIGPIPE, SIG_IGN);
  auto xvfb = xvfb_on_own_number();
  const std::string display = xvfb->display();
  test::HeadlessBridge bridge(on_display(display));
  test::WsClient client(bridge.port());
  client.auth(bridge.secret());
  client.send(R"({"type": "KEY_INPUT", "key": "a"})");
  ASSERT_EQ(client.recv(), R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})");

  // The server dies: the failure says so, as before.
  xvfb.reset();
  client.send(R"({"type": "KEY_INPUT", "key": "a"})");
  EXPECT_EQ(client.recv(), R"({"type": "ERROR", "message": "the connection to the X display \")" + display +
                               R"(\" was lost"})");
  // It comes back on the same display: keys and pointer reach it again.
  xvfb = std::make_unique<test::Xvfb>("1280x1024x24", display);
  test::X11Window window(display);
  window.warp(100, 100);
  ASSERT_TRUE(key_press_succeeds_eventually(client));
  client.send(R"({"type": "MOUSE_MOVE", "dx": 7, "dy": 3})");
  EXPECT_TRUE(test::eventually([&] { return window.pointer() == std::pair{107, 103}; }, 5s));
}

TEST(InputEndToEnd, AnXServerThatIsMissingAtStartIsUsedOnceItIsThere) {
  auto probe = xvfb_on_own_number();
  const std::string display = probe->display();
  probe.reset();  // the number is ours alone: no other test starts servers this high
  test::HeadlessBridge bridge(on_display(display));
  test::WsClient client(bridge.port());
  client.auth(bridge.secret());
  client.send(R"({"type": "KEY_INPUT", "key": "a"})");
  EXPECT_EQ(client.recv(), R"({"type": "ERROR", "message": "cannot open the X display \")" + display + R"(\""})");
  test::Xvfb xvfb("1280x1024x24", display);
  EXPECT_TRUE(key_press_succeeds_eventually(client));
}

TEST(InputEndToEnd, WithoutADisplayInjectionFailsAndServingGoesOn) {
  test::HeadlessBridge bridge(on_display(""));
  test::WsClient client(bridge.port());
  client.auth(bridge.secret());
  client.send(R"({"type": "MOUSE_MOVE", "dx": 1})");
  client.send(R"({"type": "KEY_INPUT", "action": "write", "text": "x"})");
  EXPECT_EQ(client.recv(), R"({"type": "ERROR", "message": "cannot reach the X display: DISPLAY is not set"})");
  EXPECT_NE(bridge.log().find("[ERROR] Failed to move mouse: cannot reach the X display: DISPLAY is not set"),
            std::string::npos);
}

TEST(InputEndToEnd, AnXwaylandDisplayIsWarnedAboutOnceAtStartUp) {
  test::Xvfb xvfb;
  test::HeadlessBridge bridge(on_display(xvfb.display(), {"WAYLAND_DISPLAY=wayland-0"}));
  test::WsClient client(bridge.port());
  client.auth(bridge.secret());
  EXPECT_EQ(count(bridge.log(), "[WARNING] The X display \"" + xvfb.display() +
                                    "\" is served by Xwayland: injected input reaches only X11 applications"),
            1u);
}

}  // namespace
}  // namespace kb
