// The real headless bridge on a real, headless GNOME desktop: mutter with a
// virtual monitor, the desktop portal and its GNOME backend on a private
// session bus. The bridge asks for remote input when it starts; the test
// answers the consent dialog through the accessibility bus, and a Wayland
// client of its own (observer) shows what arrived. One desktop serves every
// case, in order.
#include "tests/wayland/desktop_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kb {
namespace {

constexpr const char* WAYLAND_NAME = "wl-kb-test";
constexpr const char* PYTHON = "/usr/bin/python3";  // the system's, which has python3-gi

class GnomeDesktop : public PrivateDesktop {
 public:
  GnomeDesktop() {
    start_session_bus("GNOME", "gnome.portal", {"GSETTINGS_BACKEND=memory"}, WAYLAND_NAME);
    start_compositor({"/usr/bin/mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1280x800",
                      "--wayland-display", WAYLAND_NAME},
                     "mutter");
    start_backend({"/usr/libexec/xdg-desktop-portal-gnome", "-r"}, "org.freedesktop.impl.portal.desktop.gnome",
                  "the GNOME portal backend");
    start_portal();
    start_observer();
  }

  // Turns on "Allow remote interaction" and presses Share in the dialog the
  // portal shows; false when no dialog came.
  bool accept_consent() {
    test::ChildProcess accept(options({PYTHON, KB_SOURCE_DIR "/tests/wayland/accept_consent.py", "90"}));
    return accept.wait(120s) == 0;
  }

  // The portal process ends and a new one takes its place: sessions of the
  // old one are unknown to it.
  void restart_portal() {
    portal_.reset();
    require(test::eventually([&] { return !has_name("org.freedesktop.portal.Desktop"); }, 20s), "the old portal's end");
    start_portal();
  }
};

class PortalInput : public BridgeOnDesktop<GnomeDesktop> {
 protected:
  static void SetUpTestSuite() {
    start();
    // Nobody has answered the dialog yet: the bridge says so instead of waiting.
    waiting_reply = send_key(R"({"type": "KEY_INPUT", "action": "press", "key": "shift"})");
    consent_given = desktop->accept_consent();
    if (consent_given) {
      wake_devices();
      move_away_from_edges();
    }
  }

  // The dialog had the keyboard: a click between the pointer's arrival and
  // the keyboard's gives it back to the observer.
  static void wake_devices() {
    wake_pointer();
    client->send(R"({"type": "MOUSE_CLICK", "button": "left"})");
    wake_keyboard();
  }

  void SetUp() override {
    ASSERT_TRUE(consent_given) << "the consent dialog was not answered";
  }

  static inline std::string waiting_reply;
  static inline bool consent_given = false;
};

TEST_F(PortalInput, AsksAtStartAndAnswersWhileTheDialogIsOpen) {
  EXPECT_EQ(auth_reply, R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");
  EXPECT_EQ(waiting_reply, R"({"type": "ERROR", "message": "waiting for the desktop to allow remote input"})");
  const std::string log = bridge->log();
  EXPECT_NE(log.find("[INFO] Input goes through the desktop's RemoteDesktop portal (version 1)"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Xwayland"), std::string::npos) << log;
  // Debian 12's portal (version 1) cannot remember the consent: no token is kept.
  EXPECT_FALSE(std::filesystem::exists(bridge->dir() / "appdata" / "KelvoroBridge" / "remote-desktop-token"));
}

TEST_F(PortalInput, MovesCarryFractionsOfAPixel) { check_moves_carry_fractions(); }

TEST_F(PortalInput, ButtonsAndDoubleClick) { check_buttons(); }

TEST_F(PortalInput, AHeldButtonDragsAndIsLetGoWhenItsConnectionEnds) { check_held_button_drags_and_is_let_go(); }

TEST_F(PortalInput, WheelTurnsOneNotchPerClickBothWays) {
  const std::size_t from = desktop->observer().mark();
  client->send(R"({"type": "MOUSE_SCROLL", "clicks": 1})");
  client->send(R"({"type": "MOUSE_SCROLL", "clicks": -2})");
  client->send(R"({"type": "MOUSE_SCROLL", "clicks": 0, "horizontal": 2})");
  client->send(R"({"type": "MOUSE_SCROLL", "horizontal": -1})");
  // Wayland counts downward and rightward: up is negative, right positive.
  EXPECT_EQ(desktop->observer().wait_for(from, "axis_discrete", 6),
            (Lines{"axis_discrete 0 -1", "axis_discrete 0 1", "axis_discrete 0 1", "axis_discrete 1 1",
                   "axis_discrete 1 1", "axis_discrete 1 -1"}));
}

TEST_F(PortalInput, KeysAndChords) {
  const std::size_t from = desktop->observer().mark();
  EXPECT_EQ(send_key(R"({"type": "KEY_INPUT", "action": "press", "key": "enter"})"),
            R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})");
  EXPECT_EQ(send_key(R"({"type": "KEY_INPUT", "action": "hotkey", "keys": ["ctrl", "shift", "t"]})"),
            R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "hotkey"})");
  // Pressed in order, released in reverse; Shift held turns t into T.
  EXPECT_EQ(desktop->observer().wait_for(from, "key", 8),
            (Lines{"key down Return []", "key up Return []", "key down Control_L []", "key down Shift_L []",
                   "key down T []", "key up T []", "key up Shift_L []", "key up Control_L []"}));
}

TEST_F(PortalInput, TypesTextTheLayoutHas) {
  const std::size_t from = desktop->observer().mark();
  EXPECT_EQ(send_key(R"({"type": "KEY_INPUT", "action": "write", "text": "Hi, World @home #5!"})"),
            R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "write"})");
  desktop->observer().wait_for(from, "key up exclam", 1);
  EXPECT_EQ(typed(desktop->observer().seen(from)), "Hi, World @home #5!");
}

TEST_F(PortalInput, RefusesTextTheLayoutLacksBeforeTypingAnything) {
  // Bare mutter has a US layout: no ü, no emoji.
  const std::size_t from = desktop->observer().mark();
  EXPECT_EQ(send_key(R"({"type": "KEY_INPUT", "action": "write", "text": "Gr\u00fc\u00dfe"})"),
            R"({"type": "ERROR", "message": "cannot type U+00FC: it has no key on this layout"})");
  EXPECT_EQ(send_key(R"({"type": "KEY_INPUT", "action": "write", "text": "ok \ud83d\ude00"})"),
            R"({"type": "ERROR", "message": "cannot type U+1F600: it has no key on this layout"})");
  EXPECT_EQ(send_key(R"({"type": "KEY_INPUT", "action": "write", "text": "abc \ud83f\udffe"})"),
            R"({"type": "ERROR", "message": "cannot type U+1FFFE"})");  // a noncharacter: no keysym
  EXPECT_EQ(send_key(R"({"type": "KEY_INPUT", "action": "press", "key": "z"})"),
            R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})");
  // The first key that arrived is the z: nothing of the refused texts.
  const auto keys = desktop->observer().wait_for(from, "key down", 1);
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), "key down z [z]");
  EXPECT_NE(bridge->log().find("[ERROR] Failed to execute keyboard action: cannot type U+00FC: it has no key on "
                               "this layout"),
            std::string::npos);
}

// Last: the portal goes away under the running bridge and a new one starts.
TEST_F(PortalInput, AsksForANewSessionWhenThePortalRestarts) {
  desktop->restart_portal();
  // Events go to the portal after their replies: the message whose event the
  // new portal refuses is answered before, and a later one fails.
  std::string failed;
  ASSERT_TRUE(test::eventually(
      [&] {
        failed = send_key(R"({"type": "KEY_INPUT", "action": "press", "key": "a"})");
        return failed != R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})";
      },
      30s));
  EXPECT_NE(failed.find(R"({"type": "ERROR", "message": ")"), std::string::npos) << failed;
  EXPECT_NE(failed.find("asked the desktop for a new one"), std::string::npos) << failed;
  EXPECT_EQ(send_key(R"({"type": "KEY_INPUT", "action": "press", "key": "a"})"),
            R"({"type": "ERROR", "message": "waiting for the desktop to allow remote input"})");
  ASSERT_TRUE(desktop->accept_consent());
  wake_devices();
  const std::size_t from = desktop->observer().mark();
  EXPECT_EQ(send_key(R"({"type": "KEY_INPUT", "action": "press", "key": "b"})"),
            R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})");
  EXPECT_EQ(desktop->observer().wait_for(from, "key", 2), (Lines{"key down b [b]", "key up b []"}));
  EXPECT_TRUE(bridge->process().running());
}

}  // namespace
}  // namespace kb
