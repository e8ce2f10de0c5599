// The window's decisions, without a toolkit: the controller driven through a
// recording view, seam and bridge backend. What the window would draw is the
// state it renders; dialogs, the clipboard, the browser and posted tasks are
// recorded, and a test runs the posted tasks when the UI thread would.
#include "desktop/core/browser_link.h"
#include "desktop/core/metrics.h"
#include "desktop/core/orvantis_gui.h"
#include "desktop/core/pictures.h"
#include "desktop/core/port_field.h"
#include "desktop/core/update_check.h"
#include "service/logging.h"
#include "tests/fakes/recording_bridge_backend.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kb::test {
namespace {

using namespace desktop;

struct Dialog {
  std::string kind;  // info, error, question
  std::string title;
  std::string message;
  bool operator==(const Dialog&) const = default;
};

class RecordingSeam final : public DesktopSeam {
 public:
  void show_info(const std::string& t, const std::string& m) override { record("info", t, m); }
  void show_error(const std::string& t, const std::string& m) override { record("error", t, m); }
  bool ask_yes_no(const std::string& t, const std::string& m) override {
    record("question", t, m);
    return answer_yes;
  }
  void set_clipboard(const std::string& text) override { clipboard.push_back(text); }
  void open_url(const std::string& url) override {
    if (!open_error.empty()) throw std::runtime_error(open_error);
    urls.push_back(url);
  }
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }
  void https_get(const HttpsRequest& request, std::function<void(HttpsReply)> done) override {
    requests.push_back(request);
    pending_reply = std::move(done);
  }
  Picture load_png(const std::string& path) override { throw std::runtime_error("no picture at " + path); }

  // Runs what was posted, and what that posts, as the UI thread would.
  void run_posted() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return;
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      task();
    }
  }
  std::size_t posted_count() {
    std::lock_guard lock(mutex_);
    return posted_.size();
  }

  std::vector<Dialog> dialogs;
  std::vector<std::string> clipboard;
  std::vector<std::string> urls;
  std::vector<HttpsRequest> requests;
  std::function<void(HttpsReply)> pending_reply;
  bool answer_yes = false;
  std::string open_error;
  // Called at each dialog, as it shows, so a test can look at what is true then.
  std::function<void()> on_dialog;
  // When set, each dialog fails with it, as a toolkit failure would.
  std::string dialog_error;

 private:
  void record(const char* kind, const std::string& t, const std::string& m) {
    dialogs.push_back({kind, t, m});
    if (on_dialog) on_dialog();
    if (!dialog_error.empty()) throw std::runtime_error(dialog_error);
  }
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
};

class RecordingView final : public OrvantisView {
 public:
  void render(const WindowState& s) override {
    state = s;
    ++renders;
  }
  void show_window() override { calls.push_back("show_window"); }
  void withdraw_window() override { calls.push_back("withdraw_window"); }
  bool tray_docked() const override { return docked; }
  void show_tray_notification(const std::string& title, const std::string& message) override {
    calls.push_back("notify: " + title + " / " + message);
  }
  void remove_tray_icon() override { calls.push_back("remove_tray_icon"); }
  void open_settings_window() override { calls.push_back("open_settings_window"); }
  void show_update_popup(const std::string& title, const std::string& message) override {
    calls.push_back("popup: " + title + " / " + message);
    popup_open = true;
  }
  void close_update_popup() override {
    calls.push_back("close_popup");
    popup_open = false;
  }
  void quit() override { calls.push_back("quit"); }

  WindowState state;
  int renders = 0;
  std::vector<std::string> calls;
  bool docked = true;
  bool popup_open = false;
};

const Palette P;
constexpr const char* IP = "192.168.1.20";

std::vector<std::uint8_t> pixels_of(const std::shared_ptr<const Picture>& p) {
  return p ? p->rgba : std::vector<std::uint8_t>{};
}

class DesktopCore : public ::testing::Test {
 protected:
  void SetUp() override { log::setup(dir / "server.log"); }
  void open() { gui = std::make_unique<OrvantisGUI>(view, seam, backend, built_in_update_site); }
  std::string log_text() const { return read_file(dir / "server.log"); }
  const WindowState& s() const { return view.state; }

  // Presses start and has the server report from its own thread.
  void start(std::int64_t port = 9000) {
    gui->set_port_text(std::to_string(port));
    gui->toggle_server();
    ASSERT_TRUE(backend.running);
    report([&] { backend.callbacks.started(); });
    ASSERT_TRUE(gui->is_running());
  }
  // Runs `call` on a thread of its own, as the service thread would, then
  // what it posted on this one.
  void report(const std::function<void()>& call) {
    std::thread service(call);
    service.join();
    seam.run_posted();
  }
  void expect_pairing(std::int64_t port, const std::string& secret) {
    EXPECT_EQ(s().code_lbl, (LabelLook{secret, P.fg_white}));
    EXPECT_EQ(gui->pairing_code(), secret);
    EXPECT_TRUE(s().btn_copy.enabled);
    const std::string text = std::string(IP) + ":" + std::to_string(port) + ":" + secret;
    ASSERT_TRUE(s().qr_lbl.picture);
    EXPECT_EQ(pixels_of(s().qr_lbl.picture), qr_picture(text).rgba) << text;
    EXPECT_EQ(s().browser_url, browser_url(IP, port, secret));
    ASSERT_TRUE(s().browser_qr.picture);
    EXPECT_EQ(pixels_of(s().browser_qr.picture), browser_qr_picture(s().browser_url).rgba);
    EXPECT_EQ(s().browser_caption.text, "Scan with the phone's camera to open the touchpad");
    EXPECT_EQ(s().browser_address.text, "http://" + std::string(IP) + ":" + std::to_string(port) + "/");
  }
  void expect_placeholder() {
    EXPECT_EQ(s().code_lbl, (LabelLook{"Start server to show pairing code", "#64748B"}));
    EXPECT_FALSE(s().qr_lbl.picture);
    EXPECT_EQ(s().qr_lbl.text, "");
    EXPECT_FALSE(s().btn_copy.enabled);
    EXPECT_EQ(s().browser_url, "");
    EXPECT_FALSE(s().browser_qr.picture);
    EXPECT_EQ(s().browser_caption.text, "");
    EXPECT_EQ(s().browser_address.text, "");
  }
  void expect_stopped_look(const char* start_active) {
    EXPECT_EQ(s().status_dot, P.status_red);
    EXPECT_EQ(s().status_lbl, (LabelLook{"Status: Stopped", P.fg_slate}));
    EXPECT_EQ(s().btn_toggle, (ButtonLook{"Start Bridge Server", "#DA1C5C", start_active, true}));
    EXPECT_EQ(s().tray_title, "KelvoroBridge (Stopped)");
  }
  void expect_running_look(std::int64_t port) {
    EXPECT_EQ(s().status_dot, P.status_green);
    EXPECT_EQ(s().status_lbl,
              (LabelLook{"Status: Running (ws://" + std::string(IP) + ":" + std::to_string(port) + ")", "#10B981"}));
    EXPECT_EQ(s().btn_toggle, (ButtonLook{"Stop Bridge Server", "#DC2626", "#B91C1C", true}));
    EXPECT_EQ(s().tray_title, "KelvoroBridge (Running on port " + std::to_string(port) + ")");
  }

  TempDir dir;
  RecordingView view;
  RecordingSeam seam;
  RecordingBridgeBackend backend;
  std::unique_ptr<OrvantisGUI> gui;
};

// ---- texts and values ----

TEST(PortField, ReadsATrimmedWholeNumberInRangeOrSaysWhyNot) {
  struct Case {
    const char* text;
    std::int64_t port;    // 0: refused
    bool range_message;   // refused for its range, with the fixed text
    std::int64_t shown;   // what the pairing panel shows
  } cases[] = {
      {"8766", 8766, false, 8766},   {" 9000 ", 9000, false, 9000}, {"1024", 1024, false, 1024},
      {"65535", 65535, false, 65535}, {"1023", 0, true, 8766},      {"65536", 0, true, 8766},
      {"80", 0, true, 8766},         {"-1", 0, true, 8766},         {"abc", 0, false, 8766},
      {"12ab", 0, false, 8766},      {"", 0, false, 8766},          {"90 00", 0, false, 8766},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    EXPECT_EQ(shown_port(c.text), c.shown);
    if (c.port) {
      EXPECT_EQ(read_port_field(c.text), c.port);
      continue;
    }
    try {
      read_port_field(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      const std::string range = "Port must be between 1024 and 65535.";
      if (c.range_message) {
        EXPECT_EQ(e.what(), range);
      } else {
        EXPECT_NE(e.what(), range);
        EXPECT_STRNE(e.what(), "");
      }
    }
  }
}

TEST(BrowserLink, TheSecretGoesPercentEncodedIntoTheFragment) {
  struct Case {
    const char* secret;
    const char* fragment;
  } cases[] = {
      {"04931377", "#pin=04931377"},
      {"open sesame", "#pin=open%20sesame"},
      {"a/b#c?d&e=f", "#pin=a%2Fb%23c%3Fd%26e%3Df"},
      {"100%", "#pin=100%25"},
      {"-._~", "#pin=-._~"},
      {"café", "#pin=caf%C3%A9"},
      {"+:@!", "#pin=%2B%3A%40%21"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(browser_url("10.0.0.7", 8766, c.secret), std::string("http://10.0.0.7:8766/") + c.fragment);
  }
  EXPECT_EQ(browser_address("10.0.0.7", 1024), "http://10.0.0.7:1024/");
}

TEST(TrayMenu, ShowGuiIsTheDefaultThenToggleThenExit) {
  const auto& items = tray_menu_items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_STREQ(items[0].label, "Show GUI");
  EXPECT_EQ(items[0].action, TrayAction::show_gui);
  EXPECT_TRUE(items[0].is_default);
  EXPECT_STREQ(items[1].label, "Toggle Server");
  EXPECT_EQ(items[1].action, TrayAction::toggle_server);
  EXPECT_FALSE(items[1].is_default);
  EXPECT_STREQ(items[2].label, "Exit");
  EXPECT_EQ(items[2].action, TrayAction::exit);
  EXPECT_FALSE(items[2].is_default);
}

// ---- construction and the pairing panel ----

TEST_F(DesktopCore, StartsStoppedWithTheSecretAndBothCodesOnShow) {
  open();
  EXPECT_EQ(backend.secret, "12345678");
  EXPECT_FALSE(gui->is_running());
  EXPECT_EQ(gui->connected_device(), "None");
  EXPECT_EQ(gui->port_var(), "8766");
  EXPECT_EQ(gui->password_var(), "");
  expect_stopped_look("#BE185D");
  EXPECT_EQ(s().device_lbl, (LabelLook{"Device Connected: None", P.fg_slate}));
  expect_pairing(8766, "12345678");
  EXPECT_EQ(s().btn_copy, (ButtonLook{"Copy PIN / Password", "#334155", "#475569", true}));
  EXPECT_EQ(s().btn_regenerate, (ButtonLook{"Regenerate PIN", "#334155", "#475569", true}));
  EXPECT_EQ(s().btn_settings, (ButtonLook{"Settings \u2699", "#334155", "#475569", true}));
  EXPECT_TRUE(s().settings_entries_enabled);
  EXPECT_EQ(s().port_text, "8766");
  EXPECT_TRUE(seam.dialogs.empty());
  EXPECT_TRUE(view.calls.empty());
}

TEST_F(DesktopCore, EachWriteOfAFieldRedrawsThePanelForTheShownPortAndSecret) {
  open();
  struct Case {
    const char* port;
    const char* password;
    std::int64_t shown_port;
    const char* shown_secret;
  } cases[] = {
      {"80", "", 8766, "12345678"},  {"9000", "  pw  ", 9000, "pw"},  {" 9001 ", "   ", 9001, "12345678"},
      {"abc", "", 8766, "12345678"}, {"65536", "x y", 8766, "x y"},   {"1024", "", 1024, "12345678"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.port) + " / '" + c.password + "'");
    gui->set_port_text(c.port);
    gui->set_password_text(c.password);
    expect_pairing(c.shown_port, c.shown_secret);
    EXPECT_EQ(s().port_text, c.port);
    EXPECT_EQ(s().password_text, c.password);
  }
  // A write that keeps the value redraws too.
  const int before = view.renders;
  gui->set_port_text("1024");
  EXPECT_GT(view.renders, before);
  EXPECT_TRUE(seam.dialogs.empty());
}

TEST_F(DesktopCore, CopyPutsTheShownSecretOnTheClipboardWithItsDialog) {
  open();
  gui->copy_pairing_code();
  gui->set_password_text(" admin ");
  gui->copy_pairing_code();
  EXPECT_EQ(seam.clipboard, (std::vector<std::string>{"12345678", "admin"}));
  const Dialog copied{"info", "Copied", "Pairing Code copied to clipboard!"};
  EXPECT_EQ(seam.dialogs, (std::vector<Dialog>{copied, copied}));
}

TEST_F(DesktopCore, RegenerateUsesAndSavesTheNewPinAndShowsItUnlessAPasswordIsSet) {
  open();
  backend.next_secrets = {"11112222", "33334444", "55556666"};
  gui->regenerate_pin();
  EXPECT_EQ(backend.secret, "11112222");
  EXPECT_EQ(backend.file_secret, "11112222");
  expect_pairing(8766, "11112222");
  EXPECT_NE(log_text().find("[INFO] Regenerated 8-digit shared secret"), std::string::npos);

  // With a password the PIN is replaced and saved; the panel keeps the password.
  gui->set_password_text("pw");
  gui->regenerate_pin();
  EXPECT_EQ(backend.secret, "33334444");
  EXPECT_EQ(backend.file_secret, "33334444");
  expect_pairing(8766, "pw");

  // A secret file that cannot be written: the new PIN is in use anyway.
  gui->set_password_text("");
  backend.save_error = "read-only folder";
  gui->regenerate_pin();
  EXPECT_EQ(backend.secret, "55556666");
  EXPECT_EQ(backend.file_secret, "33334444");
  expect_pairing(8766, "55556666");
  EXPECT_NE(log_text().find("[ERROR] Could not save regenerated secret: read-only folder"), std::string::npos);
}

// ---- server control ----

TEST_F(DesktopCore, AnInvalidPortShowsInvalidInputAndStartsNothing) {
  open();
  struct Case {
    const char* port;
    const char* second_line;  // empty: the number reader's description
  } cases[] = {{"1023", "Port must be between 1024 and 65535."},
               {"65536", "Port must be between 1024 and 65535."},
               {"abc", ""},
               {"80x", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    seam.dialogs.clear();
    gui->set_port_text(c.port);
    gui->toggle_server();
    ASSERT_EQ(seam.dialogs.size(), 1u);
    EXPECT_EQ(seam.dialogs[0].kind, "error");
    EXPECT_EQ(seam.dialogs[0].title, "Invalid Input");
    const std::string prefix = "Please check the port number:\n";
    ASSERT_EQ(seam.dialogs[0].message.substr(0, prefix.size()), prefix);
    const std::string second = seam.dialogs[0].message.substr(prefix.size());
    if (*c.second_line) {
      EXPECT_EQ(second, c.second_line);
    } else {
      EXPECT_FALSE(second.empty());
      EXPECT_EQ(second.find("1024 and 65535"), std::string::npos);
    }
    EXPECT_TRUE(backend.starts.empty());
    EXPECT_FALSE(backend.admin_password);
    EXPECT_TRUE(s().settings_entries_enabled);
  }
}

TEST_F(DesktopCore, AStartIsPendingUntilTheServerReportsAndASecondPressDoesNothing) {
  open();
  gui->set_port_text(" 9000 ");
  gui->set_password_text("  open sesame ");
  gui->toggle_server();
  EXPECT_EQ(backend.starts, std::vector<std::int64_t>{9000});
  EXPECT_EQ(backend.admin_password, "open sesame");
  EXPECT_TRUE(gui->start_pending());
  // Entries disabled at once; the look stays stopped until the report.
  EXPECT_FALSE(s().settings_entries_enabled);
  expect_stopped_look("#BE185D");
  gui->toggle_server();
  EXPECT_EQ(backend.starts.size(), 1u);

  report([&] { backend.callbacks.started(); });
  EXPECT_FALSE(gui->start_pending());
  expect_running_look(9000);
  expect_pairing(9000, "open sesame");
  EXPECT_NE(log_text().find("[INFO] Server successfully listening on port 9000. Auth secret loaded."),
            std::string::npos);
}

TEST_F(DesktopCore, StoppingRestoresTheStoppedLookThePlaceholderAndTheIndigoActiveColour) {
  open();
  start(9000);
  report([&] { backend.callbacks.connected("10.0.0.5"); });
  gui->toggle_server();
  EXPECT_EQ(backend.stops, 1);
  EXPECT_FALSE(gui->is_running());
  expect_stopped_look("#4F46E5");
  expect_placeholder();
  EXPECT_EQ(s().device_lbl, (LabelLook{"Device Connected: None", P.fg_slate}));
  EXPECT_TRUE(s().settings_entries_enabled);
  EXPECT_NE(log_text().find("[INFO] Server manually stopped from GUI."), std::string::npos);

  // The next keystroke, regeneration or start shows the secret again.
  gui->set_password_text("");
  expect_pairing(9000, "12345678");
}

TEST_F(DesktopCore, TheDeviceSlotShowsTheLatestReport) {
  open();
  start(9000);
  struct Step {
    bool connected;
    const char* ip;
    const char* label;
    const char* color;
  } steps[] = {
      {true, "10.0.0.5", "Device Connected: 10.0.0.5", "#10B981"},
      {true, "10.0.0.6", "Device Connected: 10.0.0.6", "#10B981"},
      // The end of either of two shows none, although the other stays.
      {false, "10.0.0.5", "Device Connected: None", "#94A3B8"},
      {true, "10.0.0.6", "Device Connected: 10.0.0.6", "#10B981"},
      {false, "10.0.0.6", "Device Connected: None", "#94A3B8"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.label);
    report([&] {
      if (step.connected) {
        backend.callbacks.connected(step.ip);
      } else {
        backend.callbacks.disconnected(step.ip);
      }
    });
    EXPECT_EQ(s().device_lbl, (LabelLook{step.label, step.color}));
  }
}

TEST_F(DesktopCore, AFailedStartShowsItsDialogThenRecordsItAndKeepsTheStoppedLook) {
  open();
  gui->set_port_text("9000");
  gui->toggle_server();
  bool recorded_before_closing = true;
  seam.on_dialog = [&] { recorded_before_closing = log_text().find("Server startup failed") != std::string::npos; };
  report([&] { backend.callbacks.error("address in use"); });
  EXPECT_EQ(seam.dialogs, (std::vector<Dialog>{{"error", "Bridge Startup Failure",
                                                "Could not bind to port:\naddress in use\n\nTry using a different "
                                                "port number."}}));
  EXPECT_FALSE(recorded_before_closing) << "the ERROR record follows the dialog";
  EXPECT_NE(log_text().find("[ERROR] Server startup failed: address in use"), std::string::npos);
  EXPECT_FALSE(backend.running);
  EXPECT_FALSE(gui->is_running());
  EXPECT_TRUE(s().settings_entries_enabled);
  expect_stopped_look("#BE185D");
  // Starting again works.
  start(9000);
  expect_running_look(9000);
}

TEST_F(DesktopCore, AServiceThreadThatCannotStartIsAFailedStart) {
  open();
  backend.start_error = "no threads left";
  gui->toggle_server();
  ASSERT_EQ(seam.dialogs.size(), 1u);
  EXPECT_EQ(seam.dialogs[0].title, "Bridge Startup Failure");
  EXPECT_FALSE(backend.running);
  EXPECT_FALSE(gui->start_pending());
  EXPECT_NE(log_text().find("[ERROR] Error in server loop: no threads left"), std::string::npos);
}

TEST_F(DesktopCore, AFailureAfterTheStartKeepsTheRunningLookAndTheNextPressStops) {
  open();
  start(9000);
  report([&] { backend.callbacks.error("loop failed"); });
  EXPECT_FALSE(backend.running);
  EXPECT_TRUE(gui->is_running());
  expect_running_look(9000);
  EXPECT_TRUE(s().settings_entries_enabled);
  gui->toggle_server();
  EXPECT_FALSE(gui->is_running());
  expect_stopped_look("#4F46E5");
  EXPECT_EQ(backend.starts.size(), 1u);
}

TEST_F(DesktopCore, ReportsOfAnEarlierServerAreDropped) {
  open();
  start(9000);
  const ServerCallbacks first = backend.callbacks;
  gui->toggle_server();  // stop
  const auto look = s();
  // Reports of the stopped server, late: none of them changes anything.
  report([&] {
    first.started();
    first.connected("10.0.0.5");
    first.error("late failure");
  });
  EXPECT_FALSE(gui->is_running());
  EXPECT_EQ(s().status_lbl, look.status_lbl);
  EXPECT_EQ(s().device_lbl, look.device_lbl);
  EXPECT_TRUE(seam.dialogs.empty());

  // A report of the current server still counts.
  gui->toggle_server();
  report([&] {
    first.started();
    backend.callbacks.started();
  });
  EXPECT_TRUE(gui->is_running());
}

TEST_F(DesktopCore, ReportsAfterTheControllerIsGoneGoNowhere) {
  open();
  start(9000);
  const ServerCallbacks callbacks = backend.callbacks;
  // One report already queued when the controller goes, one after.
  std::thread([&] { callbacks.connected("10.0.0.5"); }).join();
  const std::size_t queued = seam.posted_count();
  gui.reset();
  EXPECT_EQ(backend.stops, 1);
  std::thread([&] { callbacks.disconnected("10.0.0.5"); }).join();
  EXPECT_EQ(seam.posted_count(), queued);
  const int renders = view.renders;
  seam.run_posted();
  EXPECT_EQ(view.renders, renders);
}

TEST_F(DesktopCore, SettingsEntriesFollowTheServerStateAndOpenAsItStands) {
  open();
  gui->open_settings();
  EXPECT_TRUE(s().settings_entries_enabled);
  start(9000);
  EXPECT_FALSE(s().settings_entries_enabled);
  gui->open_settings();
  EXPECT_FALSE(s().settings_entries_enabled);
  gui->toggle_server();
  EXPECT_TRUE(s().settings_entries_enabled);
  // A window opened while a start is pending gets editable entries.
  gui->toggle_server();
  EXPECT_FALSE(s().settings_entries_enabled);
  gui->open_settings();
  EXPECT_TRUE(s().settings_entries_enabled);
  EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(), "open_settings_window"), 3);
}

// ---- tray and window lifecycle ----

TEST_F(DesktopCore, ClosingHidesToTheTrayWithANotification) {
  open();
  gui->hide_window();
  EXPECT_EQ(view.calls, (std::vector<std::string>{
                            "withdraw_window",
                            "notify: Minimized to System Tray / KelvoroBridge is running in the background. "
                            "Double-click the icon to restore the window."}));
  EXPECT_TRUE(seam.dialogs.empty());
}

TEST_F(DesktopCore, WithoutATrayClosingAsksWhetherToExit) {
  open();
  view.docked = false;
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    view.calls.clear();
    seam.dialogs.clear();
    seam.answer_yes = yes;
    gui->hide_window();
    ASSERT_EQ(seam.dialogs.size(), 1u);
    EXPECT_EQ(seam.dialogs[0].kind, "question");
    EXPECT_EQ(seam.dialogs[0].title, "KelvoroBridge");
    const auto expected = yes ? std::vector<std::string>{"remove_tray_icon", "quit"} : std::vector<std::string>{};
    EXPECT_EQ(view.calls, expected);
  }
}

TEST_F(DesktopCore, TrayActionsShowToggleAndExit) {
  open();
  gui->set_port_text("9000");
  gui->on_tray_action(TrayAction::show_gui);
  gui->on_tray_action(TrayAction::toggle_server);
  // Both reach the window only through the UI thread's queue.
  EXPECT_TRUE(view.calls.empty());
  EXPECT_TRUE(backend.starts.empty());
  seam.run_posted();
  EXPECT_EQ(view.calls, std::vector<std::string>{"show_window"});
  EXPECT_EQ(backend.starts, std::vector<std::int64_t>{9000});

  view.calls.clear();
  gui->on_tray_action(TrayAction::exit);
  EXPECT_EQ(backend.stops, 1);
  EXPECT_FALSE(backend.running);
  EXPECT_EQ(view.calls, (std::vector<std::string>{"remove_tray_icon", "quit"}));
  EXPECT_NE(log_text().find("[INFO] Exiting app completely..."), std::string::npos);
}

// ---- update check ----

TEST(UpdateOutcome, WhichDialogFollowsAReply) {
  const std::string failure_text =
      "Impossible de contacter le serveur de mise à jour.\n\n"
      "Veuillez vérifier votre connexion internet et réessayer.";
  const std::string up_to_date = "Vous utilisez déjà la dernière version de KelvoroBridge (v1.0.0).";
  struct Case {
    HttpsReply reply;
    UpdateDialog::Kind kind;
    const char* latest;  // the question's version
    const char* url;     // the question's download page
  } cases[] = {
      {{true, R"({"version": "1.1", "download_url": "https://dl.example/x"})", {}}, UpdateDialog::question, "1.1",
       "https://dl.example/x"},
      {{true, R"({"version": "2"})", {}}, UpdateDialog::question, "2", "https://home.example"},
      {{true, R"({"version": "1.0.0"})", {}}, UpdateDialog::info, "", ""},
      {{true, R"({"version": "1.0.0.1"})", {}}, UpdateDialog::info, "", ""},
      {{true, R"({"version": "0.9.9"})", {}}, UpdateDialog::info, "", ""},
      {{true, R"({})", {}}, UpdateDialog::info, "", ""},
      {{true, R"({"version": "1.0.0-beta"})", {}}, UpdateDialog::error, "", ""},
      {{true, R"({"version": 1.1})", {}}, UpdateDialog::error, "", ""},
      {{true, "not json", {}}, UpdateDialog::error, "", ""},
      {{true, R"(["1.1"])", {}}, UpdateDialog::error, "", ""},
      {{false, {}, "Connection refused"}, UpdateDialog::error, "", ""},
      {{false, {}, {}}, UpdateDialog::error, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body + c.reply.error);
    std::string failure;
    const UpdateDialog d = update_outcome(c.reply, "1.0.0", "https://home.example", &failure);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(failure.empty(), c.kind != UpdateDialog::error);
    switch (c.kind) {
      case UpdateDialog::question:
        EXPECT_EQ(d.title, "Mise à jour disponible");
        EXPECT_EQ(d.message, "Une nouvelle version (v" + std::string(c.latest) +
                                 ") de Kelvoro est disponible !\n\nVoulez-vous ouvrir le site pour télé"
                                 "charger la dernière version ?");
        EXPECT_EQ(d.latest_version, c.latest);
        EXPECT_EQ(d.download_url, c.url);
        break;
      case UpdateDialog::info:
        EXPECT_EQ(d.title, "Mise à jour");
        EXPECT_EQ(d.message, up_to_date);
        break;
      default:
        EXPECT_EQ(d.title, "Erreur de connexion");
        EXPECT_EQ(d.message, failure_text);
        if (!c.reply.error.empty()) {
          EXPECT_EQ(failure, c.reply.error);
        }
        break;
    }
  }
}

TEST(UpdateRequest, AsksTheSiteOverHttpsWithTheClientsNameAndTimeOut) {
  const HttpsRequest r = manifest_request({"https://kb.example/version.json", "https://kb.example", "/ca.pem"});
  EXPECT_EQ(r.url, "https://kb.example/version.json");
  EXPECT_EQ(r.user_agent, "KelvoroClient/1.0");
  EXPECT_EQ(r.timeout_ms, 5000);
  EXPECT_EQ(r.extra_ca_file, "/ca.pem");
  EXPECT_EQ(manifest_request({"HTTPS://kb.example/version.json", "", ""}).url, "HTTPS://kb.example/version.json");
  for (const char* url : {"http://kb.example/version.json", "ftp://kb.example/v", "kb.example/version.json", ""}) {
    EXPECT_THROW(manifest_request({url, "", ""}), std::runtime_error) << url;
  }
}

TEST_F(DesktopCore, TheCheckShowsThePopupThenClosesItBeforeItsDialog) {
  open();
  struct Case {
    HttpsReply reply;
    bool yes;
    std::string open_error;
    std::vector<std::string> urls;
    const char* record;  // expected in the log, or empty
  } cases[] = {
      {{true, R"({"version": "2", "download_url": "https://dl.example/kb"})", {}}, true, "",
       {"https://dl.example/kb"}, ""},
      {{true, R"({"version": "2"})", {}}, false, "", {}, ""},
      {{true, R"({"version": "2"})", {}}, true, "no browser", {}, "[ERROR] Failed to open download URL: no browser"},
      {{true, R"({"version": "1.0"})", {}}, false, "", {}, ""},
      {{false, {}, "timed out"}, false, "", {}, "[ERROR] Error checking for updates: timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body + c.reply.error);
    view.calls.clear();
    seam.dialogs.clear();
    seam.urls.clear();
    seam.requests.clear();
    seam.answer_yes = c.yes;
    seam.open_error = c.open_error;
    bool popup_at_dialog = true;
    seam.on_dialog = [&] { popup_at_dialog = view.popup_open; };
    gui->check_for_updates();
    EXPECT_EQ(view.calls,
              std::vector<std::string>{"popup: Mise à jour / Recherche de mises à jour en cours..."});
    ASSERT_EQ(seam.requests.size(), 1u);
    EXPECT_EQ(seam.requests[0].url, "https://www.kelvoro.example/version.json");
    EXPECT_EQ(seam.requests[0].user_agent, "KelvoroClient/1.0");
    EXPECT_EQ(seam.requests[0].timeout_ms, 5000);
    ASSERT_TRUE(seam.pending_reply);
    seam.pending_reply(c.reply);
    EXPECT_FALSE(view.popup_open);
    // The dialog follows through the UI thread's queue.
    EXPECT_TRUE(seam.dialogs.empty());
    seam.run_posted();
    ASSERT_EQ(seam.dialogs.size(), 1u);
    EXPECT_FALSE(popup_at_dialog);
    EXPECT_EQ(seam.urls, c.urls);
    if (*c.record) {
      EXPECT_NE(log_text().find(c.record), std::string::npos) << log_text();
    }
  }
}

TEST_F(DesktopCore, AReplyAfterTheControllerIsGoneShowsNothing) {
  open();
  gui->check_for_updates();
  auto reply = seam.pending_reply;
  gui.reset();
  reply({true, R"({"version": "2"})", {}});
  seam.run_posted();
  EXPECT_TRUE(seam.dialogs.empty());
}

TEST_F(DesktopCore, AFailureInsideAnActionEndsOnlyThatActionWithAnErrorRecord) {
  open();
  seam.dialog_error = "no display left";
  view.docked = false;
  struct Case {
    const char* what;
    std::function<void()> action;
  } cases[] = {
      {"copy", [&] { gui->copy_pairing_code(); }},
      {"invalid port", [&] {
         gui->set_port_text("x");
         gui->toggle_server();
       }},
      {"close without a tray", [&] { gui->hide_window(); }},
      {"newer version", [&] { gui->prompt_update("2.0", "https://example.invalid/get"); }},
      {"tray toggle", [&] {
         gui->set_port_text("y");
         gui->on_tray_action(TrayAction::toggle_server);
         seam.run_posted();
       }},
  };
  for (const auto& c : cases) {
    const std::size_t before = log_text().size();
    EXPECT_NO_THROW(c.action()) << c.what;
    EXPECT_NE(log_text().find("[ERROR] Unexpected failure in the window: no display left", before), std::string::npos)
        << c.what;
  }
  // The controller goes on: the next action works.
  seam.dialog_error.clear();
  gui->set_port_text("9000");
  gui->copy_pairing_code();
  EXPECT_EQ(seam.dialogs.back().title, "Copied");
}

TEST(WindowMetrics, TheMainWindowKeepsItsSizeScaledOnALargeScreen) {
  struct Case {
    int dpi;
    metrics::Size size;
  } cases[] = {{96, {420, 720}}, {120, {525, 900}}, {144, {630, 1080}}, {110, {481, 825}}};
  for (const auto& c : cases) {
    EXPECT_EQ(metrics::main_window_size({3840, 2160}, c.dpi), c.size) << c.dpi;
  }
}

}  // namespace
}  // namespace kb::test
