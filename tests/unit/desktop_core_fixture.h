// The window's decisions, without a toolkit: the controller driven through a
// recording view, seam and bridge backend. What the window would draw is the
// state it renders; dialogs, the clipboard, the browser and posted tasks are
// recorded, and a test runs the posted tasks when the UI thread would.
#pragma once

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

inline const Palette P;
inline constexpr const char* IP = "192.168.1.20";

inline std::vector<std::uint8_t> pixels_of(const std::shared_ptr<const Picture>& p) {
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

}  // namespace kb::test
