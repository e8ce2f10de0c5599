// The real headless bridge against a stand-in for the desktop portal
// (tests/wayland/fake_portal.py) on a private session bus, without a
// compositor: a portal that holds a call unanswered holds up no other client,
// the events still reach it in the order sent, and a call the portal refuses
// fails a later message in the same words as before.
#include "tests/wayland/desktop_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kb {
namespace {

constexpr const char* PYTHON = "/usr/bin/python3";  // the system's, which has python3-gi
constexpr const char* PRESSED = R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})";
constexpr int STALLED_KEYSYM = 0x71, REFUSED_KEYSYM = 0x72;  // q, r

std::string press(char key) {
  return std::string(R"({"type": "KEY_INPUT", "action": "press", "key": ")") + key + "\"}";
}

class FakePortalDesktop : public PrivateDesktop {
 public:
  FakePortalDesktop() {
    const std::string bus = (runtime_ / "bus").string();
    std::filesystem::create_directories(root_ / "home");
    env_ = {"XDG_RUNTIME_DIR=" + runtime_.string(), "HOME=" + (root_ / "home").string(),
            "XDG_CURRENT_DESKTOP=FAKE", "XDG_SESSION_TYPE=wayland", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus,
            "WAYLAND_DISPLAY", "DISPLAY", "KB_INPUT_BACKEND"};
    bus_ = start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus});
    require(test::eventually([&] { return std::filesystem::exists(bus); }, 20s), "the session bus");
    portal_ = start({PYTHON, KB_SOURCE_DIR "/tests/wayland/fake_portal.py", "--stall", std::to_string(STALLED_KEYSYM),
                     "--refuse", std::to_string(REFUSED_KEYSYM)});
    require(portal_->wait_for_output("ready\n", 60s), "the fake portal: " + portal_->err());
  }

  // What the portal was asked, a line each, from the `from`th line on.
  std::vector<std::string> calls(std::size_t from = 0) const {
    std::istringstream in(portal_->out());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())));
    return lines;
  }
  std::size_t mark() const { return calls().size(); }
  std::string output() const { return portal_->out(); }
  bool release() const { return call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                     "kb.test.FakePortal.Release").has_value(); }
};

std::vector<std::string> only(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  }
  return out;
}

class PortalQueue : public BridgeOnDesktop<FakePortalDesktop> {
 protected:
  static void SetUpTestSuite() {
    start();
    // The session starts without a dialog here.
    test::eventually([&] { return send_key(press('a')) == PRESSED; }, 60s);
    // Its events have reached the portal before a case begins.
    test::eventually(
        [&] {
          const auto keys = only(desktop->calls(), "key");
          return !keys.empty() && keys.back() == "key 97 0";
        },
        30s);
  }
};

TEST_F(PortalQueue, AStalledCallHoldsUpNoOtherClientAndOrderIsKept) {
  ASSERT_EQ(auth_reply, R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");
  test::WsClient other(bridge->port());
  ASSERT_EQ(other.auth(bridge->secret()), R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");
  const std::size_t from = desktop->mark();
  client->send(press('q'));  // the portal holds this call unanswered
  ASSERT_TRUE(test::eventually([&] { return !only(desktop->calls(from), "stalled").empty(); }, 30s))
      << desktop->output();

  // The other client's requests are answered while the portal still holds
  // the call: nothing has been sent to it after the stalled one, and no
  // session was given up for a new one. Its moves meanwhile add up.
  for (int i = 0; i < 1000; ++i) other.send(R"({"type": "MOUSE_MOVE", "dx": 3, "dy": -2})");
  for (int i = 0; i < 10; ++i) {
    other.send(press('b'));
    ASSERT_EQ(other.recv(30s).value_or("(closed)"), PRESSED) << i;
  }
  EXPECT_EQ(client->recv(30s).value_or("(closed)"), PRESSED);
  EXPECT_EQ(only(desktop->calls(from), "key"), (std::vector<std::string>{"key 113 1"}));
  ASSERT_TRUE(desktop->release());

  // Everything arrives once the portal answers, in order.
  std::vector<std::string> expected{"key 113 1", "key 113 0"};
  for (int i = 0; i < 10; ++i) expected.insert(expected.end(), {"key 98 1", "key 98 0"});
  EXPECT_TRUE(test::eventually([&] { return only(desktop->calls(from), "key") == expected; }, 30s))
      << desktop->output() << bridge->log();
  EXPECT_EQ(only(desktop->calls(from), "CreateSession"), std::vector<std::string>{});
  EXPECT_EQ(only(desktop->calls(from), "Close"), std::vector<std::string>{});
  double x = 0, y = 0;
  for (const auto& line : only(desktop->calls(from), "motion ")) {
    std::istringstream in(line.substr(7));
    double dx = 0, dy = 0;
    in >> dx >> dy;
    x += dx;
    y += dy;
  }
  EXPECT_EQ(x, 3000);
  EXPECT_EQ(y, -2000);
}

TEST_F(PortalQueue, ARefusedCallFailsALaterMessageInTheSameWordsAndOneNewSessionFollows) {
  const std::size_t from = desktop->mark();
  client->send(press('r'));
  const std::string first = client->recv(30s).value_or("(closed)");
  std::string failed = first;
  // The refusal comes after the reply to its own message; the next message
  // (or, while the portal's answer is on its way, one of the next) says it.
  ASSERT_TRUE(test::eventually(
      [&] {
        if (failed != PRESSED) return true;
        failed = send_key(press('s'));
        return failed != PRESSED;
      },
      30s));
  EXPECT_EQ(failed, R"({"type": "ERROR", "message": "the desktop's portal refused remote input: refused for the test; )"
                    R"(asked the desktop for a new one"})");
  std::string reply;
  ASSERT_TRUE(test::eventually(
      [&] {
        reply = send_key(press('t'));
        return reply == PRESSED;
      },
      30s))
      << reply;
  EXPECT_EQ(only(desktop->calls(from), "CreateSession").size(), 1u) << desktop->output();
  const std::string log = bridge->log();
  EXPECT_NE(log.find("[ERROR] Failed to execute keyboard action: the desktop's portal refused remote input: refused "
                     "for the test; asked the desktop for a new one"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace kb
