// The window and the tray: closing, hiding, showing and exiting.
#include "tests/unit/desktop_core_fixture.h"

#include <gtest/gtest.h>

namespace kb::test {
namespace {

using namespace desktop;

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

}  // namespace
}  // namespace kb::test
