// Starting and stopping the server from the window, and what it reports.
#include "tests/unit/desktop_core_fixture.h"

#include <gtest/gtest.h>

namespace kb::test {
namespace {

using namespace desktop;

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

}  // namespace
}  // namespace kb::test
