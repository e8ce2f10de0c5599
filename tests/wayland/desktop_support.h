#pragma once

// What the Wayland test groups share: a private desktop (its folder, runtime
// folder, environment, session bus and processes, and the observer's window
// on it) and a test fixture that runs the real headless bridge on one such
// desktop for all cases of a group.

#include "tests/support/test_support.h"
#include "tests/wayland/observer_log.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kb {

// A private desktop with nothing on it but the observer's window. A desktop
// class derived from it starts its parts in this order: the session bus (for
// a desktop with a portal), the compositor, the portal's backend, the portal,
// the observer. They end the other way round, the bus last: what the bus
// started on demand ends with it.
class PrivateDesktop {
 public:
  PrivateDesktop(const PrivateDesktop&) = delete;
  PrivateDesktop& operator=(const PrivateDesktop&) = delete;

  // For the bridge: this desktop, and no X display.
  const std::vector<std::string>& env() const { return env_; }
  const ObserverLog& observer() const { return log_; }

 protected:
  // A fresh folder with a runtime folder (mode 0700) in it.
  PrivateDesktop();
  ~PrivateDesktop();

  // Throws, naming the part of the desktop that did not come up.
  static void require(bool ok, const std::string& what);

  // A home, a portal folder holding only `portal_file` (the portal would
  // start any other backend installed for what this one lacks), and the
  // environment: `desktop` as XDG_CURRENT_DESKTOP, the desktop's `own`
  // variables ("NAME=value") and the compositor's `wayland_name`. Then starts
  // the session bus and gives the services it starts on demand (the
  // accessibility bus, the document portal) the same surroundings.
  void start_session_bus(const std::string& desktop, const std::string& portal_file,
                         const std::vector<std::string>& own, const std::string& wayland_name);
  // Waits for its socket in the runtime folder.
  void start_compositor(std::vector<std::string> argv, const std::string& what);
  void start_backend(std::vector<std::string> argv, const std::string& bus_name, const std::string& what);
  void start_portal();
  // Takes the environment set by then (env_ must be set).
  void start_observer();

  // A program on this desktop: its folder as working directory, its environment.
  test::ChildProcess::Options options(std::vector<std::string> argv) const;
  std::unique_ptr<test::ChildProcess> start(std::vector<std::string> argv) const;

  // A method call on the session bus; the reply as dbus-send prints it, or
  // nullopt when the call failed.
  std::optional<std::string> call(const std::string& destination, const std::string& path, const std::string& method,
                                  const std::vector<std::string>& args = {}) const;
  bool has_name(const std::string& name) const;
  bool wait_for_name(const std::string& name) const;

  test::TempDir root_;
  std::filesystem::path runtime_;
  std::vector<std::string> env_;
  std::unique_ptr<test::ChildProcess> bus_, compositor_, backend_, portal_, observer_;

 private:
  std::string wayland_name_;
  ObserverLog log_;
};

// The real headless bridge on one `Desktop` for every case of a group, with
// one authenticated WebSocket client. A group's SetUpTestSuite() calls
// start(), then brings the bridge's input to the observer in the desktop's
// own way.
template <class Desktop>
class BridgeOnDesktop : public ::testing::Test {
 protected:
  static void start() {
    std::signal(SIGPIPE, SIG_IGN);
    desktop = new Desktop();
    test::HeadlessBridge::Options o;
    o.extra_env = desktop->env();
    bridge = new test::HeadlessBridge(o);
    client = new test::WsClient(bridge->port());
    auth_reply = client->auth(bridge->secret());
  }

  static void TearDownTestSuite() {
    delete client;
    delete bridge;
    delete desktop;
    client = nullptr;
    bridge = nullptr;
    desktop = nullptr;
  }

  // Sends a KEY_INPUT and returns the reply.
  static std::string send_key(const std::string& json) {
    client->send(json);
    return client->recv(30s).value_or("(closed)");
  }

  // The seat gains its pointer and keyboard when the bridge's input starts,
  // and the first events can go before the observer has them: these nudge
  // until each arrives.
  static void wake_pointer() {
    const std::size_t from = desktop->observer().mark();
    test::eventually(
        [&] {
          client->send(R"({"type": "MOUSE_MOVE", "dx": 1})");
          // An enter when the pointer comes to the window, a motion when it is there.
          return !desktop->observer().wait_for(from, "pointer enter", 1, 1s).empty() ||
                 !desktop->observer().wait_for(from, "motion", 1, 0ms).empty();
        },
        60s);
  }
  static void wake_keyboard() {
    const std::size_t from = desktop->observer().mark();
    test::eventually(
        [&] {
          send_key(R"({"type": "KEY_INPUT", "action": "press", "key": "shift"})");
          return !desktop->observer().wait_for(from, "key up Shift_L", 1, 1s).empty();
        },
        60s);
  }
  // Away from the edges, so no move of a case is clamped.
  static void move_away_from_edges() {
    const std::size_t before = desktop->observer().mark();
    client->send(R"({"type": "MOUSE_MOVE", "dx": 300, "dy": 300})");
    desktop->observer().wait_for(before, "motion", 1);
  }

  static inline Desktop* desktop = nullptr;
  static inline test::HeadlessBridge* bridge = nullptr;
  static inline test::WsClient* client = nullptr;
  static inline std::string auth_reply;
};

}  // namespace kb
