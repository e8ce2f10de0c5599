// The real headless bridge on a real, headless GNOME desktop: mutter with a
// virtual monitor, the desktop portal and its GNOME backend on a private
// session bus. The bridge asks for remote input when it starts; the test
// answers the consent dialog through the accessibility bus, and a Wayland
// client of its own (observer) shows what arrived. One desktop serves every
// case, in order.
#include "tests/support/test_support.h"
#include "tests/wayland/observer_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace kb {
namespace {

using namespace std::chrono_literals;

constexpr const char* WAYLAND_NAME = "wl-kb-test";
constexpr const char* PYTHON = "/usr/bin/python3";  // the system's, which has python3-gi

// A private GNOME desktop with nothing on it but the observer's window.
class GnomeDesktop {
 public:
  GnomeDesktop() {
    runtime_ = root_ / "runtime";
    std::filesystem::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    std::filesystem::create_directories(root_ / "home");
    // Only the GNOME backend: the portal would start any other one installed
    // for what GNOME's lacks.
    std::filesystem::create_directories(root_ / "portals");
    std::filesystem::copy_file("/usr/share/xdg-desktop-portal/portals/gnome.portal",
                               root_ / "portals" / "gnome.portal");
    env_ = {"XDG_RUNTIME_DIR=" + runtime_.string(),
            "HOME=" + (root_ / "home").string(),
            "XDG_DESKTOP_PORTAL_DIR=" + (root_ / "portals").string(),
            "XDG_CURRENT_DESKTOP=GNOME",
            "XDG_SESSION_TYPE=wayland",
            "GSETTINGS_BACKEND=memory",
            std::string("WAYLAND_DISPLAY=") + WAYLAND_NAME,
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime_ / "bus").string(),
            "DISPLAY",
            "KB_INPUT_BACKEND"};

    bus_ = start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + (runtime_ / "bus").string()});
    require(test::eventually([&] { return std::filesystem::exists(runtime_ / "bus"); }, 20s), "the session bus");
    // Services the bus starts on demand (the accessibility bus, the document
    // portal) get the same surroundings.
    test::ChildProcess update(options({"/usr/bin/dbus-update-activation-environment", "XDG_RUNTIME_DIR", "HOME",
                                       "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "GSETTINGS_BACKEND",
                                       "WAYLAND_DISPLAY"}));
    require(update.wait(30s) == 0, "the bus's activation environment");

    mutter_ = start({"/usr/bin/mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1280x800",
                     "--wayland-display", WAYLAND_NAME});
    require(test::eventually([&] { return std::filesystem::exists(runtime_ / WAYLAND_NAME); }, 60s), "mutter");
    backend_ = start({"/usr/libexec/xdg-desktop-portal-gnome", "-r"});
    require(wait_for_name("org.freedesktop.impl.portal.desktop.gnome"), "the GNOME portal backend");
    start_portal();
    observer_ = start({KB_OBSERVER});
    log_ = ObserverLog(observer_.get());
    require(observer_->wait_for_output("ready\n", 60s), "the observer's window");
  }

  ~GnomeDesktop() {
    // The desktop first, the bus last: what the bus started on demand ends
    // with it.
    for (auto* p : {&observer_, &portal_, &backend_, &mutter_}) p->reset();
    bus_.reset();
    // The document portal's mount in the runtime folder goes once its
    // process saw the bus go.
    test::eventually(
        [&] {
          std::ifstream mounts("/proc/self/mounts");
          const std::string all((std::istreambuf_iterator<char>(mounts)), std::istreambuf_iterator<char>());
          return all.find(runtime_.string()) == std::string::npos;
        },
        20s);
  }

  // For the bridge: this desktop, and no X display.
  const std::vector<std::string>& env() const { return env_; }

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

  const ObserverLog& observer() const { return log_; }

 private:
  static void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("the test desktop did not come up: " + what);
  }

  test::ChildProcess::Options options(std::vector<std::string> argv) const {
    test::ChildProcess::Options o;
    o.argv = std::move(argv);
    o.cwd = root_.path();
    o.env = env_;
    return o;
  }
  std::unique_ptr<test::ChildProcess> start(std::vector<std::string> argv) const {
    return std::make_unique<test::ChildProcess>(options(std::move(argv)));
  }

  bool has_name(const std::string& name) const {
    test::ChildProcess ask(options({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                    "string:" + name}));
    return ask.wait(30s) == 0 && ask.out().find("boolean true") != std::string::npos;
  }
  bool wait_for_name(const std::string& name) const {
    return test::eventually([&] { return has_name(name); }, 60s);
  }
  void start_portal() {
    portal_ = start({"/usr/libexec/xdg-desktop-portal", "-r"});
    require(wait_for_name("org.freedesktop.portal.Desktop"), "the desktop portal");
  }

  test::TempDir root_;
  std::filesystem::path runtime_;
  std::vector<std::string> env_;
  std::unique_ptr<test::ChildProcess> bus_, mutter_, backend_, portal_, observer_;
  ObserverLog log_;
};

class PortalInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::signal(SIGPIPE, SIG_IGN);
    desktop = new GnomeDesktop();
    test::HeadlessBridge::Options o;
    o.extra_env = desktop->env();
    bridge = new test::HeadlessBridge(o);
    client = new test::WsClient(bridge->port());
    auth_reply = client->auth(bridge->secret());
    // Nobody has answered the dialog yet: the bridge says so instead of waiting.
    client->send(R"({"type": "KEY_INPUT", "action": "press", "key": "shift"})");
    waiting_reply = client->recv(30s).value_or("");
    consent_given = desktop->accept_consent();
    if (consent_given) warm_up();
  }

  static void TearDownTestSuite() {
    delete client;
    delete bridge;
    delete desktop;
  }

  // The seat gains its pointer and keyboard when the session starts, and the
  // first events can go before the observer has them: nudge until both arrive.
  static void warm_up() {
    wake_devices();
    // Away from the edges, so no move below is clamped.
    const std::size_t before = desktop->observer().mark();
    client->send(R"({"type": "MOUSE_MOVE", "dx": 300, "dy": 300})");
    desktop->observer().wait_for(before, "motion", 1);
  }

  static void wake_devices() {
    const std::size_t from = desktop->observer().mark();
    test::eventually(
        [&] {
          client->send(R"({"type": "MOUSE_MOVE", "dx": 1})");
          // An enter when the pointer comes to the window, a motion when it is there.
          return !desktop->observer().wait_for(from, "pointer enter", 1, 1s).empty() ||
                 !desktop->observer().wait_for(from, "motion", 1, 0ms).empty();
        },
        60s);
    // The dialog had the keyboard: a click gives it back to the observer.
    client->send(R"({"type": "MOUSE_CLICK", "button": "left"})");
    test::eventually(
        [&] {
          client->send(R"({"type": "KEY_INPUT", "action": "press", "key": "shift"})");
          client->recv(30s);
          return !desktop->observer().wait_for(from, "key up Shift_L", 1, 1s).empty();
        },
        60s);
  }

  void SetUp() override {
    ASSERT_TRUE(consent_given) << "the consent dialog was not answered";
  }

  // Sends a KEY_INPUT and returns the reply.
  static std::string send_key(const std::string& json) {
    client->send(json);
    return client->recv(30s).value_or("(closed)");
  }

  static inline GnomeDesktop* desktop = nullptr;
  static inline test::HeadlessBridge* bridge = nullptr;
  static inline test::WsClient* client = nullptr;
  static inline std::string auth_reply, waiting_reply;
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

TEST_F(PortalInput, MovesCarryFractionsOfAPixel) {
  const std::size_t from = desktop->observer().mark();
  client->send(R"({"type": "MOUSE_MOVE", "dx": 10, "dy": 5})");
  const auto first = desktop->observer().wait_for(from, "motion", 1);
  ASSERT_EQ(first.size(), 1u);
  const auto [x0, y0] = position(first.back());
  // Four half pixels make two; two moves of -2.5 make -5 (-2, then -3 with the carry).
  for (int i = 0; i < 4; ++i) client->send(R"({"type": "MOUSE_MOVE", "dx": 0.5})");
  client->send(R"({"type": "MOUSE_MOVE", "dy": "-2.5"})");
  client->send(R"({"type": "MOUSE_MOVE", "dy": -2.5})");
  const std::string target = "motion " + std::to_string(static_cast<int>(x0) + 2) + ".00 " +
                             std::to_string(static_cast<int>(y0) - 5) + ".00";
  EXPECT_TRUE(test::eventually([&] {
    const auto all = desktop->observer().wait_for(from, "motion", 0, 0ms);
    return !all.empty() && all.back() == target;
  }, 20s)) << "wanted " << target << ", last " << desktop->observer().wait_for(from, "motion", 0, 0ms).back();
}

TEST_F(PortalInput, ButtonsAndDoubleClick) {
  const std::size_t from = desktop->observer().mark();
  for (const char* button : {"right", "middle", "double", "back"}) {
    client->send(std::string(R"({"type": "MOUSE_CLICK", "button": ")") + button + "\"}");
  }
  const Lines expected{"button 273 down", "button 273 up", "button 274 down", "button 274 up", "button 272 down",
                       "button 272 up",   "button 272 down", "button 272 up", "button 272 down", "button 272 up"};
  EXPECT_EQ(desktop->observer().wait_for_last(from, "button", expected), expected);
}

TEST_F(PortalInput, WheelTurnsOneNotchPerClickBothWays) {
  const std::size_t from = desktop->observer().mark();
  client->send(R"({"type": "MOUSE_SCROLL", "clicks": 1})");
  client->send(R"({"type": "MOUSE_SCROLL", "clicks": -2})");
  // Wayland counts downward: up is negative.
  EXPECT_EQ(desktop->observer().wait_for(from, "axis_discrete", 3),
            (Lines{"axis_discrete 0 -1", "axis_discrete 0 1", "axis_discrete 0 1"}));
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
  const std::string failed = send_key(R"({"type": "KEY_INPUT", "action": "press", "key": "a"})");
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
