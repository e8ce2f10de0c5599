#pragma once

// What the Wayland test groups share: a private desktop (its folder, runtime
// folder, environment, session bus and processes, and the observer's window
// on it) and a test fixture that runs the real headless bridge on one such
// desktop for all cases of a group.

#include "tests/support/test_support.h"
#include "tests/wayland/observer_log.h"

#include <gtest/gtest.h>

#include <algorithm>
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

  // The cases every desktop passes alike, each run by a test of its group.

  // Clicks, one row at a time: what is asked, and the button events seen
  // (272 left, 273 right, 274 middle).
  static void check_buttons() {
    struct Row {
      const char* what;
      std::vector<std::string> buttons;
      Lines events;
    };
    const std::vector<Row> rows = {
        {"right, then middle", {"right", "middle"},
         {"button 273 down", "button 273 up", "button 274 down", "button 274 up"}},
        {"a double click is two left clicks", {"double"},
         {"button 272 down", "button 272 up", "button 272 down", "button 272 up"}},
        {"a button without a name of its own clicks the left one", {"back"}, {"button 272 down", "button 272 up"}},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(row.what);
      const std::size_t from = desktop->observer().mark();
      for (const auto& button : row.buttons) {
        client->send(R"({"type": "MOUSE_CLICK", "button": ")" + button + "\"}");
      }
      EXPECT_EQ(desktop->observer().wait_for_last(from, "button", row.events), row.events);
    }
  }

  // A held button drags: down once however often it is asked, the move in
  // between, up; and a connection that ends holding a button lets it go.
  static void check_held_button_drags_and_is_let_go() {
    const std::size_t from = desktop->observer().mark();
    client->send(R"({"type": "MOUSE_CLICK", "button": "left", "state": "down"})");
    client->send(R"({"type": "MOUSE_CLICK", "button": "left", "state": "down"})");
    client->send(R"({"type": "MOUSE_MOVE", "dx": 12, "dy": 7})");
    client->send(R"({"type": "MOUSE_CLICK", "button": "left", "state": "up"})");
    const Lines drag{"button 272 down", "button 272 up"};
    ASSERT_EQ(desktop->observer().wait_for_last(from, "button", drag), drag);
    const Lines seen = desktop->observer().seen(from);
    const auto down = std::find(seen.begin(), seen.end(), "button 272 down");
    const auto up = std::find(seen.begin(), seen.end(), "button 272 up");
    EXPECT_TRUE(std::any_of(down, up, [](const std::string& l) { return l.rfind("motion ", 0) == 0; }))
        << "the move comes while the button is down";

    const std::size_t before = desktop->observer().mark();
    {
      test::WsClient other(bridge->port());
      ASSERT_EQ(other.auth(bridge->secret()), R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");
      other.send(R"({"type": "MOUSE_CLICK", "button": "right", "state": "down"})");
    }  // it closes with the button down
    const Lines let_go{"button 273 down", "button 273 up"};
    EXPECT_EQ(desktop->observer().wait_for_last(before, "button", let_go), let_go);
  }

  // Four half pixels make two; two moves of -2.5 make -5 (-2, then -3 with
  // the carry).
  static void check_moves_carry_fractions() {
    const std::size_t from = desktop->observer().mark();
    client->send(R"({"type": "MOUSE_MOVE", "dx": 10, "dy": 5})");
    const auto first = desktop->observer().wait_for(from, "motion", 1);
    ASSERT_EQ(first.size(), 1u);
    const auto [x0, y0] = position(first.back());
    for (int i = 0; i < 4; ++i) client->send(R"({"type": "MOUSE_MOVE", "dx": 0.5})");
    client->send(R"({"type": "MOUSE_MOVE", "dy": "-2.5"})");
    client->send(R"({"type": "MOUSE_MOVE", "dy": -2.5})");
    const std::string target = "motion " + std::to_string(static_cast<int>(x0) + 2) + ".00 " +
                               std::to_string(static_cast<int>(y0) - 5) + ".00";
    auto last = [&] {
      const auto all = desktop->observer().wait_for(from, "motion", 0, 0ms);
      return all.empty() ? std::string("(none)") : all.back();
    };
    EXPECT_TRUE(test::eventually([&] { return last() == target; }, 20s)) << "wanted " << target << ", last " << last();
  }

  static inline Desktop* desktop = nullptr;
  static inline test::HeadlessBridge* bridge = nullptr;
  static inline test::WsClient* client = nullptr;
  static inline std::string auth_reply;
};

}  // namespace kb
