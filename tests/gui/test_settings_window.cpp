// The settings window on its own, on a private Xvfb display: a plain parent
// window and two observable texts stand in for the main window's fields.
#include "desktop/qt/settings_window.h"
#include "tests/gui/window_checks.h"
#include "tests/support/xvfb.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace kb::desktop {
namespace {

using qt::SettingsWindow;
using qt::TextVar;

class SettingsWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new test::Xvfb();
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char arg0[] = "test_settings_window";
    static char* argv[] = {arg0, nullptr};
    app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    delete xvfb_;
  }

  void SetUp() override {
    main_.setFixedSize(420, 720);
    main_.move(0, 0);
    // Like the real main window, the parent has a style sheet of its own.
    main_.setStyleSheet("QPushButton#btn_settings { background: #334155; }");
    main_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main_));
    QObject::connect(&port_, &TextVar::changed, [this] { port_writes_.push_back(port_.get()); });
    QObject::connect(&password_, &TextVar::changed, [this] { password_writes_.push_back(password_.get()); });
  }

  struct Entries {
    QPointer<QLineEdit> port, password;
  };
  Entries open(bool enabled = true) {
    auto* window = new SettingsWindow(&main_, Palette{}, port_, password_, enabled);
    QObject::connect(window, &SettingsWindow::check_requested, [this] { ++checks_; });
    window->show();
    window_ = window;
    window_->move(440, 0);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_));
    return {window->port_entry(), window->password_entry()};
  }

  static QColor pixel(QWidget* w, int x, int y) { return w->grab().toImage().pixelColor(x, y); }

  static test::Xvfb* xvfb_;
  static QApplication* app_;
  QWidget main_;
  // A field that tells how many bindings it has.
  class ProbedVar : public TextVar {
   public:
    using TextVar::TextVar;
    int bindings() const { return receivers(SIGNAL(changed(QString))); }
  };
  ProbedVar port_{"8766"};
  ProbedVar password_;
  std::vector<std::string> port_writes_, password_writes_;
  int checks_ = 0;
  QWidget* window_ = nullptr;
};

test::Xvfb* SettingsWindowTest::xvfb_ = nullptr;
QApplication* SettingsWindowTest::app_ = nullptr;

TEST_F(SettingsWindowTest, FixedSizeWindowModalToTheMainWindowWithItsTexts) {
  const auto entries = open();
  EXPECT_EQ(window_->windowTitle(), "Settings");
  EXPECT_EQ(window_->size(), QSize(420, 510));
  EXPECT_EQ(window_->minimumSize(), window_->maximumSize());
  EXPECT_TRUE(window_->isWindow());
  EXPECT_EQ(window_->parentWidget(), &main_);
  EXPECT_EQ(window_->windowHandle()->transientParent(), main_.windowHandle());
  // What the window manager reads to keep it above the main window.
  EXPECT_EQ(test::transient_for(window_), main_.winId());
  EXPECT_EQ(window_->windowModality(), Qt::WindowModal);
  EXPECT_EQ(QApplication::activeModalWidget(), window_);

  std::vector<std::pair<QString, int>> labels;
  for (QLabel* l : window_->findChildren<QLabel*>()) labels.emplace_back(l->text(), l->mapTo(window_, QPoint()).y());
  std::sort(labels.begin(), labels.end(), [](auto& a, auto& b) { return a.second < b.second; });
  std::vector<QString> texts;
  for (auto& l : labels) texts.push_back(l.first);
  EXPECT_EQ(texts, (std::vector<QString>{"Settings", "Server Bind Port:", "Admin Password (Optional):",
                                         "About KelvoroBridge",
                                         "Version: 1.0.0\nSecure Wi-Fi remote input bridge.\nDesigned for low "
                                         "latency control."}));

  for (QLineEdit* e : {entries.port.data(), entries.password.data()}) {
    EXPECT_EQ(QFontInfo(e->font()).family(), test::expected_ui_family());
    EXPECT_EQ(e->font().pointSize(), 11);
    EXPECT_TRUE(e->isEnabled());
    EXPECT_EQ(e->mapTo(window_, QPoint()).x(), 24 + 1 + 16);  // card margin, card border, entry margin
    EXPECT_EQ(e->width(), 420 - 2 * (24 + 1 + 16));
  }
  EXPECT_EQ(entries.port->text(), "8766");
  EXPECT_LT(entries.port->y(), entries.password->y());

  auto* button = window_->findChild<QPushButton*>("btn_check_updates");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "Check for Updates");
  EXPECT_EQ(button->geometry().x(), 24);
  EXPECT_EQ(button->width(), 420 - 48);
  EXPECT_GT(button->y(), entries.password->mapTo(window_, QPoint()).y());
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(checks_, 1);
  window_->close();
}

TEST_F(SettingsWindowTest, EveryTextIsDrawnInTheInterfaceFamilyOrItsFallback) {
  if (!test::use_a_distinct_default_family()) GTEST_SKIP() << "only one font family is installed";
  open();
  int texts = 0;
  for (QWidget* w : window_->findChildren<QWidget*>()) {
    if (!qobject_cast<QLabel*>(w) && !qobject_cast<QLineEdit*>(w) && !qobject_cast<QPushButton*>(w)) continue;
    EXPECT_EQ(QFontInfo(w->font()).family(), test::expected_ui_family()) << w->metaObject()->className();
    ++texts;
  }
  EXPECT_EQ(texts, 8);
  window_->close();
}

TEST_F(SettingsWindowTest, ElementsStandAtTheirMarginsFromTopToBottom) {
  const auto entries = open();
  auto label = [&](const char* starts) -> QWidget* {
    for (QLabel* l : window_->findChildren<QLabel*>())
      if (l->text().startsWith(starts)) return l;
    ADD_FAILURE() << "no label " << starts;
    return window_;
  };
  QWidget* title = label("Settings");
  QWidget* port_caption = label("Server Bind Port:");
  QWidget* password_caption = label("Admin Password");
  QWidget* heading = label("About KelvoroBridge");
  QWidget* about = label("Version: ");
  QWidget* settings_card = entries.port->parentWidget();
  QWidget* about_card = heading->parentWidget();
  QWidget* button = window_->findChild<QPushButton*>("btn_check_updates");
  ASSERT_NE(button, nullptr);
  auto top = [&](QWidget* w) { return w->mapTo(window_, QPoint()).y(); };
  auto bottom = [&](QWidget* w) { return top(w) + w->height(); };  // first row below it
  auto left = [&](QWidget* w) { return w->mapTo(window_, QPoint()).x(); };

  // Gaps are the bottom margin above plus the top margin below; a card's
  // 1-pixel border lies between it and what it holds.
  EXPECT_EQ(top(title), 16);
  EXPECT_EQ(top(settings_card), bottom(title) + 8 + 8);
  EXPECT_EQ(top(port_caption), top(settings_card) + 1 + 12);
  EXPECT_EQ(top(entries.port), bottom(port_caption) + 4 + 0);
  EXPECT_EQ(top(password_caption), bottom(entries.port) + 12 + 4);
  EXPECT_EQ(top(entries.password), bottom(password_caption) + 4 + 0);
  EXPECT_EQ(bottom(settings_card), bottom(entries.password) + 16 + 1);
  EXPECT_EQ(top(about_card), bottom(settings_card) + 8 + 8);
  EXPECT_EQ(top(heading), top(about_card) + 1 + 12);
  EXPECT_EQ(top(about), bottom(heading) + 4 + 0);
  EXPECT_EQ(bottom(about_card), bottom(about) + 12 + 1);
  EXPECT_EQ(top(button), bottom(about_card) + 8 + 16);
  EXPECT_LE(bottom(button) + 8, 510);

  EXPECT_EQ(left(title), 24);
  for (QWidget* card : {settings_card, about_card}) {
    EXPECT_EQ(left(card), 24);
    EXPECT_EQ(card->width(), 420 - 48);
  }
  for (QWidget* l : {port_caption, password_caption, heading, about}) EXPECT_EQ(left(l), 24 + 1 + 16);
  window_->close();
}

TEST_F(SettingsWindowTest, EachKeystrokeWritesTheFieldAndThePasswordShowsAsAsterisks) {
  const auto entries = open();
  QTest::keyClick(entries.port, Qt::Key_Backspace);
  QTest::keyClicks(entries.port, "0");
  QTest::keyClicks(entries.password, "p");
  QTest::sendKeyEvent(QTest::Click, entries.password, Qt::Key_unknown, QString("ä"), Qt::NoModifier);
  QTest::keyClicks(entries.password, "5s");
  QTest::keyClick(entries.password, Qt::Key_Backspace);
  EXPECT_EQ(port_writes_, (std::vector<std::string>{"876", "8760"}));
  EXPECT_EQ(password_writes_, (std::vector<std::string>{"p", "pä", "pä5", "pä5s", "pä5"}));
  EXPECT_EQ(entries.password->text(), "pä5");
  EXPECT_EQ(entries.password->displayText(), "***");

  // A write from elsewhere shows in the entry, without being written back.
  port_.set("9000");
  EXPECT_EQ(entries.port->text(), "9000");
  EXPECT_EQ(port_writes_.size(), 3u);

  // Closing destroys the window: the entries read as null, later writes
  // reach nothing, and no binding is left behind on the fields.
  window_->close();
  QTest::qWait(20);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(entries.port.isNull());
  EXPECT_TRUE(entries.password.isNull());
  port_.set("1234");
  password_.set("x");
  EXPECT_EQ(port_.get(), "1234");
  EXPECT_EQ(port_.bindings(), 1);  // the test's own
  EXPECT_EQ(password_.bindings(), 1);
}

TEST_F(SettingsWindowTest, DisabledEntriesTakeNoInput) {
  const auto entries = open(false);
  EXPECT_FALSE(entries.port->isEnabled());
  EXPECT_FALSE(entries.password->isEnabled());
  QTest::keyClicks(entries.port, "1");
  QTest::keyClicks(entries.password, "1");
  EXPECT_TRUE(port_writes_.empty());
  EXPECT_TRUE(password_writes_.empty());
  // Their state can change while the window is open.
  entries.port->setEnabled(true);
  QTest::keyClicks(entries.port, "1");
  EXPECT_EQ(port_.get(), "87661");
  window_->close();
}

TEST_F(SettingsWindowTest, FocusRingAndButtonColours) {
  const auto entries = open();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  auto* button = window_->findChild<QPushButton*>("btn_check_updates");
  button->setFocus();
  QTest::qWait(20);
  const int mid = entries.port->height() / 2;
  EXPECT_EQ(pixel(entries.port, 0, mid), QColor("#334155"));
  EXPECT_EQ(pixel(entries.port, 3, mid), QColor("#0F172A"));

  entries.port->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return entries.port->hasFocus(); }));
  EXPECT_EQ(pixel(entries.port, 0, mid), QColor("#DA1C5C"));
  EXPECT_EQ(pixel(entries.password, 0, mid), QColor("#334155"));

  entries.password->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return entries.password->hasFocus(); }));
  EXPECT_EQ(pixel(entries.port, 0, mid), QColor("#334155"));
  EXPECT_EQ(pixel(entries.password, 0, mid), QColor("#DA1C5C"));

  EXPECT_EQ(pixel(button, 2, 2), QColor("#DA1C5C"));
  QTest::mousePress(button, Qt::LeftButton);
  EXPECT_EQ(pixel(button, 2, 2), QColor("#4F46E5"));
  QTest::mouseRelease(button, Qt::LeftButton);
  EXPECT_EQ(checks_, 1);
  // The window background, a card and its border.
  EXPECT_EQ(pixel(window_, 5, 5), QColor("#0F172A"));
  const QPoint card = entries.port->parentWidget()->mapTo(window_, QPoint());
  EXPECT_EQ(pixel(window_, card.x(), card.y() + 5), QColor("#334155"));
  EXPECT_EQ(pixel(window_, card.x() + 5, card.y() + 5), QColor("#1E293B"));
  window_->close();
}

}  // namespace
}  // namespace kb::desktop
