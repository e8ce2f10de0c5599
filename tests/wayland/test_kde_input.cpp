// The real headless bridge on a real, headless KDE desktop: KWin with a
// virtual output, the desktop portal and its KDE backend on a private session
// bus. KDE asks no consent for input-only sessions, so the bridge's session
// starts by itself; a Wayland client of the tests' own (observer) shows what
// arrived. One desktop serves every case, in order.
#include "tests/wayland/desktop_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

namespace kb {
namespace {

constexpr const char* WAYLAND_NAME = "wl-kb-kde";
constexpr const char* KDE_BACKEND = "org.freedesktop.impl.portal.desktop.kde";
constexpr const char* SESSIONS = "/org/freedesktop/portal/desktop/session";

class KdeDesktop : public PrivateDesktop {
 public:
  KdeDesktop() {
    start_session_bus("KDE", "kde.portal", {"KDE_FULL_SESSION=true", "QT_QPA_PLATFORM=wayland"}, WAYLAND_NAME);
    // The packaged kwin_wayland carries a file capability (cap_sys_resource,
    // to raise its own limits) that a container may refuse to grant, and
    // then it cannot start at all: a plain copy runs without it.
    const auto kwin = root_ / "kwin_wayland";
    std::filesystem::copy_file("/usr/bin/kwin_wayland", kwin);
    ::chmod(kwin.c_str(), 0755);
    start_compositor({kwin.string(), "--virtual", "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities",
                      "--width", "1280", "--height", "800", "--socket", WAYLAND_NAME},
                     "kwin");
    start_backend({KDE_PORTAL_BACKEND}, KDE_BACKEND, "the KDE portal backend");
    start_portal();
    start_observer();
  }

  // The object paths of the remote input sessions the KDE backend holds.
  std::vector<std::string> sessions() const {
    std::vector<std::string> out;
    for (const auto& sender : children(SESSIONS)) {
      for (const auto& session : children(std::string(SESSIONS) + "/" + sender)) {
        out.push_back(std::string(SESSIONS) + "/" + sender + "/" + session);
      }
    }
    return out;
  }

  // Ends a session as the desktop does when its user stops it: the backend
  // closes it and the portal tells the session's owner.
  bool close_session(const std::string& path) const {
    return call(KDE_BACKEND, path, "org.freedesktop.impl.portal.Session.Close").has_value();
  }

 private:
  // The names of the child nodes of `path` in the KDE backend's object tree.
  std::vector<std::string> children(const std::string& path) const {
    std::vector<std::string> out;
    const auto xml = call(KDE_BACKEND, path, "org.freedesktop.DBus.Introspectable.Introspect");
    if (!xml) return out;
    static const std::regex node(R"(<node name="([^"]+)\")");
    for (auto it = std::sregex_iterator(xml->begin(), xml->end(), node); it != std::sregex_iterator(); ++it) {
      out.push_back((*it)[1]);
    }
    return out;
  }
};

constexpr const char* WAITING = R"({"type": "ERROR", "message": "waiting for the desktop to allow remote input"})";
constexpr const char* SHIFT = R"({"type": "KEY_INPUT", "action": "press", "key": "shift"})";
constexpr const char* PRESSED = R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})";

class KdeInput : public BridgeOnDesktop<KdeDesktop> {
 protected:
  static void SetUpTestSuite() {
    start();
    // Nobody answers anything: the session starts by itself, and until it
    // runs the bridge says it waits.
    test::eventually(
        [&] {
          first_replies.push_back(send_key(SHIFT));
          return first_replies.back() != WAITING;
        },
        60s);
    wake_pointer();
    wake_keyboard();
    move_away_from_edges();
  }

  static inline std::vector<std::string> first_replies;
};

TEST_F(KdeInput, StartsWithoutAConsentDialog) {
  EXPECT_EQ(auth_reply, R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");
  ASSERT_FALSE(first_replies.empty());
  EXPECT_EQ(first_replies.back(), PRESSED);
  for (std::size_t i = 0; i + 1 < first_replies.size(); ++i) EXPECT_EQ(first_replies[i], WAITING);
  const std::string log = bridge->log();
  EXPECT_NE(log.find("[INFO] Input goes through the desktop's RemoteDesktop portal (version 1)"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Xwayland"), std::string::npos) << log;
}

TEST_F(KdeInput, WheelTurnsOneNotchPerClickBothWays) {
  const std::size_t from = desktop->observer().mark();
  client->send(R"({"type": "MOUSE_SCROLL", "clicks": 1})");
  client->send(R"({"type": "MOUSE_SCROLL", "clicks": -2})");
  client->send(R"({"type": "MOUSE_SCROLL", "clicks": 3})");
  client->send(R"({"type": "MOUSE_SCROLL", "clicks": 0, "horizontal": 2})");
  client->send(R"({"type": "MOUSE_SCROLL", "horizontal": -1})");
  // Up is negative on Wayland, as on GNOME, and right positive; a notch is
  // 15, as a real wheel's on KWin.
  EXPECT_EQ(desktop->observer().wait_for(from, "axis", 5),
            (Lines{"axis 0 -15.00", "axis 0 30.00", "axis 0 -45.00", "axis 1 30.00", "axis 1 -15.00"}));
}

TEST_F(KdeInput, PointerAndKeysArrive) {
  const std::size_t from = desktop->observer().mark();
  client->send(R"({"type": "MOUSE_MOVE", "dx": 10, "dy": 5})");
  const auto moved = desktop->observer().wait_for(from, "motion", 1);
  ASSERT_FALSE(moved.empty());
  client->send(R"({"type": "MOUSE_CLICK", "button": "right"})");
  EXPECT_EQ(desktop->observer().wait_for(from, "button", 2), (Lines{"button 273 down", "button 273 up"}));
  EXPECT_EQ(send_key(R"({"type": "KEY_INPUT", "action": "write", "text": "Hi @home"})"),
            R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "write"})");
  EXPECT_TRUE(test::eventually([&] { return typed(desktop->observer().seen(from)) == "Hi @home"; }))
      << typed(desktop->observer().seen(from));
  // KWin's layout here is US: no ü, refused before anything is typed.
  EXPECT_EQ(send_key(R"({"type": "KEY_INPUT", "action": "write", "text": "a\u00fc"})"),
            R"({"type": "ERROR", "message": "cannot type U+00FC: it has no key on this layout"})");
}

TEST_F(KdeInput, ButtonsAndDoubleClick) { check_buttons(); }

TEST_F(KdeInput, AHeldButtonDragsAndIsLetGoWhenItsConnectionEnds) { check_held_button_drags_and_is_let_go(); }

// Last: the desktop ends the session under the running bridge.
TEST_F(KdeInput, AsksOnceForANewSessionWhenTheDesktopClosesIt) {
  const auto before = desktop->sessions();
  ASSERT_EQ(before.size(), 1u);
  ASSERT_TRUE(desktop->close_session(before.front()));
  // The Closed signal reaches the bridge; messages sent before it are served
  // by the old session.
  std::string failed;
  ASSERT_TRUE(test::eventually(
      [&] {
        failed = send_key(SHIFT);
        return failed != PRESSED;
      },
      30s))
      << failed;
  EXPECT_EQ(failed, R"({"type": "ERROR", "message": "the desktop closed the remote input session; asked the desktop )"
                    R"(for a new one"})");
  // Messages right after it wait for that one new session instead of asking again.
  std::string reply;
  ASSERT_TRUE(test::eventually(
      [&] {
        reply = send_key(SHIFT);
        return reply != WAITING;
      },
      60s));
  EXPECT_EQ(reply, PRESSED);
  const auto after = desktop->sessions();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after.front(), before.front());
  const std::string log = bridge->log();
  std::size_t asked = 0;
  for (auto at = log.find("asked the desktop for a new one"); at != std::string::npos;
       at = log.find("asked the desktop for a new one", at + 1)) {
    ++asked;
  }
  EXPECT_EQ(asked, 1u) << log;
  // And the new session types.
  const std::size_t from = desktop->observer().mark();
  EXPECT_EQ(send_key(R"({"type": "KEY_INPUT", "action": "press", "key": "b"})"), PRESSED);
  EXPECT_EQ(desktop->observer().wait_for(from, "key", 2), (Lines{"key down b [b]", "key up b []"}));
}

}  // namespace
}  // namespace kb
