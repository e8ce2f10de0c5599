// The real headless bridge on a headless sway (wlroots), which offers virtual
// pointers and keyboards to its clients: no portal and no consent. sway will
// not run as root, so it runs as the unprivileged uid 65534; the observer and
// the bridge connect to it as this test's user. One compositor serves every
// case, in order.
#include "tests/wayland/desktop_support.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace kb {
namespace {

constexpr uid_t NOBODY = 65534;

class Sway : public PrivateDesktop {
 public:
  Sway() {
    ::chmod(root_.path().c_str(), 0711);  // sway may pass through to its own folder
    if (::chown(runtime_.c_str(), NOBODY, NOBODY) != 0) throw std::runtime_error("cannot hand the runtime folder over");
    const auto config = runtime_ / "config";
    test::write_file(config, "output HEADLESS-1 resolution 1280x800\ndefault_border none\n");
    ::chmod(config.c_str(), 0644);

    // sway has surroundings of its own, in its own folder; the socket's name
    // is its choice.
    test::ChildProcess::Options o;
    o.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/sway", "-c",
              config.string()};
    o.cwd = runtime_;
    o.env = {"XDG_RUNTIME_DIR=" + runtime_.string(), "HOME=" + runtime_.string(), "WLR_BACKENDS=headless",
             "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", "WAYLAND_DISPLAY", "DISPLAY",
             "DBUS_SESSION_BUS_ADDRESS", "SWAYSOCK"};
    compositor_ = std::make_unique<test::ChildProcess>(o);
    std::string socket;
    test::eventually(
        [&] {
          std::error_code ec;
          for (const auto& e : std::filesystem::directory_iterator(runtime_, ec)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos && e.is_socket()) {
              socket = name;
              return true;
            }
          }
          return false;
        },
        60s);
    require(!socket.empty(), "sway: " + compositor_->err());
    env_ = {"XDG_RUNTIME_DIR=" + runtime_.string(), "WAYLAND_DISPLAY=" + socket, "XDG_SESSION_TYPE=wayland",
            "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "KB_INPUT_BACKEND"};
    start_observer();
  }
};

class WlrootsInput : public BridgeOnDesktop<Sway> {
 protected:
  static void SetUpTestSuite() {
    start();
    // The seat gains the pointer and keyboard with the bridge's virtual
    // devices.
    wake_pointer();
    wake_keyboard();
    move_away_from_edges();
  }
};

TEST_F(WlrootsInput, NamesTheBackendAtStart) {
  const std::string log = bridge->log();
  EXPECT_NE(log.find("[INFO] Input goes through the compositor's virtual pointer and keyboard"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Xwayland"), std::string::npos) << log;
}

TEST_F(WlrootsInput, MovesCarryFractionsOfAPixel) { check_moves_carry_fractions(); }

TEST_F(WlrootsInput, ButtonsAndDoubleClick) { check_buttons(); }

TEST_F(WlrootsInput, WheelTurnsOneNotchPerClickBothWays) {
  const std::size_t from = desktop->observer().mark();
  client->send(R"({"type": "MOUSE_SCROLL", "clicks": 1})");
  client->send(R"({"type": "MOUSE_SCROLL", "clicks": -2})");
  client->send(R"({"type": "MOUSE_SCROLL", "clicks": 0, "horizontal": 2})");
  client->send(R"({"type": "MOUSE_SCROLL", "horizontal": -1})");
  // Up is negative on Wayland, right positive.
  const Lines wheel{"axis_discrete 0 -1", "axis_discrete 0 1", "axis_discrete 0 1",
                    "axis_discrete 1 1",  "axis_discrete 1 1", "axis_discrete 1 -1"};
  EXPECT_EQ(desktop->observer().wait_for_last(from, "axis_discrete", wheel), wheel);
}

TEST_F(WlrootsInput, AHeldButtonDragsAndIsLetGoWhenItsConnectionEnds) { check_held_button_drags_and_is_let_go(); }

TEST_F(WlrootsInput, KeysAndChords) {
  const std::size_t from = desktop->observer().mark();
  EXPECT_EQ(send_key(R"({"type": "KEY_INPUT", "action": "press", "key": "enter"})"),
            R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})");
  EXPECT_EQ(send_key(R"({"type": "KEY_INPUT", "action": "hotkey", "keys": ["ctrl", "shift", "t"]})"),
            R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "hotkey"})");
  const Lines keys{"key down Return []", "key up Return []",   "key down Control_L []", "key down Shift_L []",
                   "key down T []",      "key up T []",        "key up Shift_L []",     "key up Control_L []"};
  EXPECT_EQ(desktop->observer().wait_for_last(from, "key ", keys), keys);
}

TEST_F(WlrootsInput, TypesAnyTextThenChordsAgain) {
  const std::size_t from = desktop->observer().mark();
  const std::string text = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac" "5 @home \xe2\x9c\x93\xf0\x9f\x98\x80\xce\xa9";
  EXPECT_EQ(send_key(R"({"type": "KEY_INPUT", "action": "write", "text": "Gr\u00fc\u00dfe \u20ac5 @home \u2713\ud83d\ude00\u03a9"})"),
            R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "write"})");
  EXPECT_TRUE(test::eventually([&] { return typed(desktop->observer().seen(from)) == text; }, 20s))
      << typed(desktop->observer().seen(from));
  // The chord after the text goes through the ordinary keymap again.
  const std::size_t after = desktop->observer().mark();
  EXPECT_EQ(send_key(R"({"type": "KEY_INPUT", "action": "hotkey", "keys": ["ctrl", "a"]})"),
            R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "hotkey"})");
  const Lines keys{"key down Control_L []", "key down a []", "key up a []", "key up Control_L []"};
  EXPECT_EQ(desktop->observer().wait_for_last(after, "key ", keys), keys);
}

TEST_F(WlrootsInput, RefusesTextWithAnUntypableCharacterBeforeTypingAnything) {
  const std::size_t from = desktop->observer().mark();
  // U+1FFFE, a noncharacter, has no keysym.
  EXPECT_EQ(send_key(R"({"type": "KEY_INPUT", "action": "write", "text": "abc \ud83f\udffe"})"),
            R"({"type": "ERROR", "message": "cannot type U+1FFFE"})");
  EXPECT_EQ(send_key(R"({"type": "KEY_INPUT", "action": "press", "key": "z"})"),
            R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})");
  const auto keys = desktop->observer().wait_for(from, "key down", 1);
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front().rfind("key down z ", 0), 0u) << keys.front();
}

}  // namespace
}  // namespace kb
