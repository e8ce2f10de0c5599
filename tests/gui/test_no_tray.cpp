// The window on a display without any tray.
#include "tests/gui/gui_support.h"

#include <QSystemTrayIcon>

namespace kb::test {
namespace {

class NoTrayTest : public GuiTest {
 protected:
  bool with_tray() const override { return false; }
};

TEST_F(NoTrayTest, CloseAsksWhetherToExitAndNoKeepsTheWindowShown) {
  open_gui();
  EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  EXPECT_NE(log().find("[ERROR] Failed to setup system tray: "), std::string::npos);
  // The icon object exists even though it never showed.
  ASSERT_NE(tray_icon(), nullptr);

  seam.answer_yes = false;
  send_close_request(host->display(), root->winId());
  ASSERT_TRUE(pump_until([&] { return !seam.dialogs.empty(); }));
  EXPECT_EQ(seam.dialogs,
            (std::vector<Dialog>{{"question", "KelvoroBridge",
                                  "No system tray is available, so KelvoroBridge cannot keep running in the "
                                  "background.\n\nExit KelvoroBridge?"}}));
  settle();
  EXPECT_TRUE(root->isVisible());
  EXPECT_EQ(log().find("Exiting app completely"), std::string::npos);
}

}  // namespace
}  // namespace kb::test
