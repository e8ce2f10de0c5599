// The real headless bridge on a real, headless KDE desktop: KWin with a
// virtual output, the desktop portal and its KDE backend on a private session
// bus. KDE asks no consent for input-only sessions, so the bridge's session
// starts by itself; a Wayland client of the tests' own (observer) shows what
// arrived. One desktop serves every case, in order.
#include "tests/support/test_support.h"
#include "tests/wayland/observer_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <regex>

namespace kb {
namespace {

using namespace std::chrono_literals;

constexpr const char* WAYLAND_NAME = "wl-kb-kde";
constexpr const char* KDE_BACKEND = "org.freedesktop.impl.portal.desktop.kde";
constexpr const char* SESSIONS = "/org/freedesktop/portal/desktop/session";

class KdeDesktop {
 public:
  KdeDesktop() {
    runtime_ = root_ / "runtime";
    std::filesystem::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    std::filesystem::create_directories(root_ / "home");
    // Only the KDE backend: the portal would start any other one installed
    // for what KDE's lacks.
    std::filesystem::create_directories(root_ / "portals");
    std::filesystem::copy_file("/usr/share/xdg-desktop-portal/portals/kde.portal", root_ / "portals" / "kde.portal");
    env_ = {"XDG_RUNTIME_DIR=" + runtime_.string(),
            "HOME=" + (root_ / "home").string(),
            "XDG_DESKTOP_PORTAL_DIR=" + (root_ / "portals").string(),
            "XDG_CURRENT_DESKTOP=KDE",
            "XDG_SESSION_TYPE=wayland",
            "KDE_FULL_SESSION=true",
            "QT_QPA_PLATFORM=wayland",
            std::string("WAYLAND_DISPLAY=") + WAYLAND_NAME,
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime_ / "bus").string(),
            "DISPLAY",
            "KB_INPUT_BACKEND"};

    bus_ = start({"/usr/bin/dbus-daemon", "--session", "--nofork",
                  "--address=unix:path=" + (runtime_ / "bus").string()});
    require(test::eventually([&] { return std::filesystem::exists(runtime_ / "bus"); }, 20s), "the session bus");
    test::ChildProcess update(options({"/usr/bin/dbus-update-activation-environment", "XDG_RUNTIME_DIR", "HOME",
                                       "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "KDE_FULL_SESSION",
                                       "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"}));
    require(update.wait(30s) == 0, "the bus's activation environment");

    // The packaged kwin_wayland carries a file capability (cap_sys_resource,
    // to raise its own limits) that a container may refuse to grant, and
    // then it cannot start at all: a plain copy runs without it.
    const auto kwin = root_ / "kwin_wayland";
    std::filesystem::copy_file("/usr/bin/kwin_wayland", kwin);
    ::chmod(kwin.c_str(), 0755);
    kwin_ = start({kwin.string(), "--virtual", "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities",
                   "--width", "1280", "--height", "800", "--socket", WAYLAND_NAME});
    require(test::eventually([&] { return std::filesystem::exists(runtime_ / WAYLAND_NAME); }, 60s), "kwin");
    backend_ = start({KDE_PORTAL_BACKEND});
    require(wait_for_name(KDE_BACKEND), "the KDE portal backend");
    portal_ = start({"/usr/libexec/xdg-desktop-portal", "-r"});
    require(wait_for_name("org.freedesktop.portal.Desktop"), "the desktop portal");
    observer_ = start({KB_OBSERVER});
    log_ = ObserverLog(observer_.get());
    require(observer_->wait_for_output("ready\n", 60s), "the observer's window");
  }

  ~KdeDesktop() {
    // The desktop first, the bus last: what the bus started on demand ends
    // with it.
    for (auto* p : {&observer_, &portal_, &backend_, &kwin_}) p->reset();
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

  const std::vector<std::string>& env() const { return env_; }
  const ObserverLog& observer() const { return log_; }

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
    test::ChildProcess close(options({"/usr/bin/dbus-send", "--session", "--print-reply",
                                      std::string("--dest=") + KDE_BACKEND, path,
                                      "org.freedesktop.impl.portal.Session.Close"}));
    return close.wait(30s) == 0;
  }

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

  // The names of the child nodes of `path` in the KDE backend's object tree.
  std::vector<std::string> children(const std::string& path) const {
    test::ChildProcess ask(options({"/usr/bin/dbus-send", "--session", "--print-reply",
                                    std::string("--dest=") + KDE_BACKEND, path,
                                    "org.freedesktop.DBus.Introspectable.Introspect"}));
    std::vector<std::string> out;
    if (ask.wait(30s) != 0) return out;
    const std::string xml = ask.out();
    static const std::regex node(R"(<node name="([^"]+)\")");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), node); it != std::sregex_iterator(); ++it) {
      out.push_back((*it)[1]);
    }
    return out;
  }

  test::TempDir root_;
  std::filesystem::path runtime_;
  std::vector<std::string> env_;
  std::unique_ptr<test::ChildProcess> bus_, kwin_, backend_, portal_, observer_;
  ObserverLog log_;
};

constexpr const char* WAITING = R"({"type": "ERROR", "message": "waiting for the desktop to allow remote input"})";
constexpr const char* SHIFT = R"({"type": "KEY_INPUT", "action": "press", "key": "shift"})";
constexpr const char* PRESSED = R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})";

class KdeInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::signal(SIGPIPE, SIG_IGN);
    desktop = new KdeDesktop();
    test::HeadlessBridge::Options o;
    o.extra_env = desktop->env();
    bridge = new test::HeadlessBridge(o);
    client = new test::WsClient(bridge->port());
    auth_reply = client->auth(bridge->secret());
    // Nobody answers anything: the session starts by itself, and until it
    // runs the bridge says it waits.
    test::eventually(
        [&] {
          first_replies.push_back(send_key(SHIFT));
          return first_replies.back() != WAITING;
        },
        60s);
    wake_devices();
  }

  static void TearDownTestSuite() {
    delete client;
    delete bridge;
    delete desktop;
  }

  // The seat gains its pointer and keyboard when the session starts, and the
  // first events can go before the observer has them: nudge until both arrive.
  static void wake_devices() {
    const std::size_t from = desktop->observer().mark();
    test::eventually(
        [&] {
          client->send(R"({"type": "MOUSE_MOVE", "dx": 1})");
          return !desktop->observer().wait_for(from, "pointer enter", 1, 1s).empty() ||
                 !desktop->observer().wait_for(from, "motion", 1, 0ms).empty();
        },
        60s);
    test::eventually(
        [&] {
          send_key(SHIFT);
          return !desktop->observer().wait_for(from, "key up Shift_L", 1, 1s).empty();
        },
        60s);
    const std::size_t before = desktop->observer().mark();
    client->send(R"({"type": "MOUSE_MOVE", "dx": 300, "dy": 300})");
    desktop->observer().wait_for(before, "motion", 1);
  }

  static std::string send_key(const std::string& json) {
    client->send(json);
    return client->recv(30s).value_or("(closed)");
  }

  static inline KdeDesktop* desktop = nullptr;
  static inline test::HeadlessBridge* bridge = nullptr;
  static inline test::WsClient* client = nullptr;
  static inline std::string auth_reply;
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
  // Up is negative on Wayland, as on GNOME; a notch is 15, as a real wheel's on KWin.
  EXPECT_EQ(desktop->observer().wait_for(from, "axis", 3),
            (Lines{"axis 0 -15.00", "axis 0 30.00", "axis 0 -45.00"}));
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
