// The real headless bridge injecting into a private Xvfb, driven by a
// WebSocket client over loopback.
#include "tests/support/test_support.h"
#include "tests/support/x11_window.h"
#include "tests/support/xvfb.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <memory>

namespace kb {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

// The bridge with the display given, or none; never the session's.
test::HeadlessBridge::Options on_display(const std::string& display, std::vector<std::string> more = {}) {
  test::HeadlessBridge::Options o;
  o.extra_env = {display.empty() ? "DISPLAY" : "DISPLAY=" + display, "WAYLAND_DISPLAY", "XDG_SESSION_TYPE",
                 "KB_INPUT_BACKEND"};
  o.extra_env.insert(o.extra_env.end(), more.begin(), more.end());
  return o;
}

TEST(InputEndToEnd, PointerAndKeysReachTheDisplay) {
  test::Xvfb xvfb;
  test::X11Window window(xvfb.display());
  window.warp(200, 200);
  test::HeadlessBridge bridge(on_display(xvfb.display()));
  test::WsClient client(bridge.port());
  ASSERT_EQ(client.auth(bridge.secret()), R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");

  client.send(R"({"type": "MOUSE_MOVE", "dx": 10, "dy": "-5.5"})");
  client.send(R"({"type": "MOUSE_MOVE", "dy": 0.5})");
  EXPECT_TRUE(test::eventually([&] { return window.pointer() == std::pair{210, 195}; }));

  client.send(R"({"type": "MOUSE_CLICK", "button": "right"})");
  client.send(R"({"type": "MOUSE_SCROLL", "clicks": -1})");
  client.send(R"({"type": "KEY_INPUT", "action": "hotkey", "keys": ["ctrl", "c"]})");
  EXPECT_EQ(client.recv(), R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "hotkey"})");
  EXPECT_EQ(window.events(8), (Events{"press 3", "release 3", "press 5", "release 5", "down Control_L", "down c",
                                      "up c", "up Control_L"}));

  window.clear();
  client.send(R"({"type": "KEY_INPUT", "action": "write", "text": "Hi \u00e9\ud83d\ude00"})");
  EXPECT_EQ(client.recv(), R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "write"})");
  EXPECT_EQ(window.typed(5), "Hi \xc3\xa9\xf0\x9f\x98\x80");

  client.send(R"({"type": "KEY_INPUT", "key": "nosuch"})");
  EXPECT_EQ(client.recv(), R"({"type": "ERROR", "message": "Unknown key name: nosuch"})");
  EXPECT_NE(bridge.log().find("[ERROR] Failed to execute keyboard action: Unknown key name: nosuch"),
            std::string::npos);
  EXPECT_EQ(bridge.log().find("Xwayland"), std::string::npos);
}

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
      return std::make_unique<test::Xvfb>("1280x1024x24", ":" + std::to_string(n));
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
