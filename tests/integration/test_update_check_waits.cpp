// An update check that waits: its window closed meanwhile, and a site that never answers.
#include "tests/integration/update_check_fixture.h"

#include <chrono>

#include <gtest/gtest.h>

namespace kb::desktop {
namespace {

using qt::SettingsWindow;
using qt::TextVar;

using namespace std::chrono_literals;
using test::ChildProcess;
using test::SilentServer;

// A check still waiting for its answer when its main window goes ends with
// the window: nothing is shown afterwards, and nothing is left to report.
TEST_F(UpdateCheck, AWindowClosedDuringACheckTakesTheCheckWithIt) {
  SilentServer silent;
  use_site(silent.base_url(), "trusted");
  auto other = std::make_unique<Window>();
  other->widget.setFixedSize(420, 720);
  other->widget.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other->widget));
  other->gui.check_for_updates();
  QPointer<QWidget> popup = other->widget.findChild<QWidget*>("update_popup");
  ASSERT_TRUE(popup);
  const int dialogs_before = RecordingSeam::dialogs_anywhere;
  other.reset();
  EXPECT_TRUE(popup.isNull());
  bool handled = false;
  QMetaObject::invokeMethod(qApp, [&] { handled = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(QTest::qWaitFor([&] { return handled; }));
  EXPECT_EQ(RecordingSeam::dialogs_anywhere, dialogs_before);
}

// The one real wait for the 5-second time-out. While the popup is up, a real
// click on the settings window's button does nothing; once it has closed the
// settings window takes clicks again.
TEST_F(UpdateCheck, SilentServerTimesOutAndThePopupHoldsTheGrabMeanwhile) {
  SilentServer silent;
  serve(R"({"version": "1.0.0"})");
  main_.setFixedSize(420, 720);
  main_.move(0, 0);
  TextVar port("8766"), password;
  int presses = 0;
  auto* settings = new SettingsWindow(&main_, Palette{}, port, password, true);
  QObject::connect(settings, &SettingsWindow::check_requested, [&] {
    ++presses;
    gui_.check_for_updates();
  });
  settings->show();
  settings->move(600, 0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
  auto* button = settings->findChild<QPushButton*>("btn_check_updates");
  ASSERT_NE(button, nullptr);
  QTest::qWait(100);
  const QPoint at = button->mapToGlobal(button->rect().center());
  const auto click = [&] {
    ChildProcess xdotool({{"/usr/bin/xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()),
                           "click", "1"},
                          {},
                          {"DISPLAY=" + xvfb_->display()},
                          false});
    ASSERT_EQ(xdotool.wait(10s), 0) << xdotool.err();
    QTest::qWait(300);
  };

  use_site(silent.base_url(), "trusted");
  const auto before = log_text().size();
  const auto started = std::chrono::steady_clock::now();
  click();
  ASSERT_EQ(presses, 1);
  ASSERT_NE(find_popup(), nullptr);
  click();
  EXPECT_EQ(presses, 1) << "the settings window must not react while the popup holds the grab";

  ASSERT_TRUE(QTest::qWaitFor([&] { return !seam_.dialogs.empty(); }, 20000));
  // A lower bound cannot fail on a slow machine: the check gives up only
  // when its 5-second time-out runs out. The upper one is generous.
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 4500ms);
  EXPECT_LT(waited, 60s);
  EXPECT_EQ(seam_.dialogs[0].message, FAILURE);
  EXPECT_FALSE(seam_.dialogs[0].popup_open);
  EXPECT_NE(log_text().substr(before).find("[ERROR] Error checking for updates: "), std::string::npos);
  QTest::qWait(50);
  EXPECT_EQ(find_popup(), nullptr);

  use_site(trusted_->base_url, "trusted");
  seam_.dialogs.clear();
  click();
  EXPECT_EQ(presses, 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !seam_.dialogs.empty(); }, 20000));
  EXPECT_EQ(seam_.dialogs[0].message, UP_TO_DATE);
  settings->close();
}

}  // namespace
}  // namespace kb::desktop
