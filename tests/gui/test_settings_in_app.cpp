// The settings window opened from the main window, with the real tray host:
// its entries follow the server's state, and every keystroke in them
// refreshes the pairing panel.
#include "tests/gui/gui_support.h"

#include "service/bridge_state.h"
#include "service/credentials.h"

#include <QLabel>
#include <QKeySequence>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>

namespace kb::test {
namespace {

class SettingsInAppTest : public DockedGuiTest {
 protected:
  QWidget* open_settings() {
    widget<QPushButton>("btn_settings")->click();
    EXPECT_TRUE(settings_entry("port_entry_settings") && settings_entry("pwd_entry_settings"));
    if (!settings_entry("port_entry_settings")) return nullptr;
    QWidget* window = settings_entry("port_entry_settings")->window();
    // Beside the main window, clear of the tray host in the bottom corner.
    window->move(root->frameGeometry().right() + 10, 0);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    return window;
  }

  void toggle_from_tray() {
    ASSERT_TRUE(click_tray_menu_item(host->display(), tray_icon(), "Toggle Server"))
        << "the tray menu did not open";
  }

  void expect_entries_enabled(bool enabled) {
    EXPECT_EQ(settings_entry("port_entry_settings")->isEnabled(), enabled);
    EXPECT_EQ(settings_entry("pwd_entry_settings")->isEnabled(), enabled);
  }

  // What the QR code on show decodes to.
  std::optional<std::string> shown_qr() { return decode_qr(widget<QLabel>("qr_lbl")->pixmap().toImage()); }
  std::string pairing(std::int64_t port, const std::string& secret) {
    return pairing_text(get_local_ip(), port, secret);
  }
};

TEST_F(SettingsInAppTest, EntriesFollowTheServerStartedAndStoppedFromTheTray) {
  const PortReservation port_held;
  const std::uint16_t port = port_held.port();
  start_server(port);
  QWidget* window = open_settings();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowModality(), Qt::WindowModal);
  expect_entries_enabled(false);

  // The window holds the main window's input, not the tray's.
  ASSERT_NO_FATAL_FAILURE(toggle_from_tray());
  ASSERT_TRUE(pump_until([&] { return !gui->is_running(); }, 10s)) << log();
  EXPECT_EQ(tray_icon()->toolTip(), "KelvoroBridge (Stopped)");
  EXPECT_TRUE(window->isVisible());
  expect_entries_enabled(true);

  // Editable again: a port typed now is the one the next start listens on.
  const PortReservation next_held;
  const std::uint16_t next = next_held.port();
  settings_entry("port_entry_settings")->selectAll();
  QTest::keyClicks(settings_entry("port_entry_settings"), QString::number(next));
  EXPECT_EQ(gui->port_var(), std::to_string(next));

  ASSERT_NO_FATAL_FAILURE(toggle_from_tray());
  ASSERT_TRUE(pump_until([&] { return gui->is_running(); }, 10s)) << log();
  expect_entries_enabled(false);
  EXPECT_EQ(tray_icon()->toolTip().toStdString(), "KelvoroBridge (Running on port " + std::to_string(next) + ")");
  WsClient client(next);
  EXPECT_NE(client.auth("12345678").find("SUCCESS"), std::string::npos);
  // Disabled entries take no keystrokes.
  QTest::keyClicks(settings_entry("port_entry_settings"), "1");
  EXPECT_EQ(gui->port_var(), std::to_string(next));
  window->close();
}

TEST_F(SettingsInAppTest, EachKeystrokeRefreshesTheCodeAndQrCode) {
  // After a stop the panel shows the placeholder until the next keystroke.
  const PortReservation held;
  start_server(held.port());
  gui->set_port_text("8766");
  widget<QPushButton>("btn_toggle")->click();
  ASSERT_EQ(widget<QLabel>("code_lbl")->text(), "Start server to show pairing code");
  ASSERT_NE(open_settings(), nullptr);
  QLineEdit* port = settings_entry("port_entry_settings");
  QLineEdit* password = settings_entry("pwd_entry_settings");
  EXPECT_EQ(port->text(), "8766");

  struct Step {
    QLineEdit* entry;
    Qt::Key key;
    std::int64_t shown_port;
    const char* shown_secret;
  } steps[] = {
      // Ports the panel cannot use are shown as the default, without a word.
      {port, Qt::Key_Backspace, 8766, "12345678"},  // 876
      {port, Qt::Key_5, 8765, "12345678"},          // 8765
      {port, Qt::Key_Home, 8765, "12345678"},
      {port, Qt::Key_1, 18765, "12345678"},         // 18765
      {port, Qt::Key_Delete, 1765, "12345678"},     // 1765
      {password, Qt::Key_Space, 1765, "12345678"},
      {password, Qt::Key_P, 1765, "p"},  // " p", shown trimmed
      {password, Qt::Key_W, 1765, "pw"},
      {password, Qt::Key_Backspace, 1765, "p"},
      {password, Qt::Key_Backspace, 1765, "12345678"},  // " ": the PIN again
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.entry->objectName().toStdString() + " '" + s.entry->text().toStdString() + "' + " +
                 QKeySequence(s.key).toString().toStdString());
    QTest::keyClick(s.entry, s.key);
    EXPECT_EQ(widget<QLabel>("code_lbl")->text().toStdString(), s.shown_secret);
    EXPECT_EQ(text_color(widget<QLabel>("code_lbl")), QColor(gui->palette().fg_white));
    EXPECT_EQ(shown_qr(), pairing(s.shown_port, s.shown_secret));
  }
  EXPECT_EQ(gui->port_var(), "1765");
  EXPECT_TRUE(seam.dialogs.empty());
}

TEST_F(SettingsInAppTest, PasswordShowsAsAsterisksInTheSettingsAndInClearInTheMainWindow) {
  ASSERT_NE(open_settings(), nullptr);
  QTest::keyClicks(settings_entry("pwd_entry_settings"), "s3cr t");
  EXPECT_EQ(settings_entry("pwd_entry_settings")->displayText(), "******");
  EXPECT_EQ(widget<QLabel>("code_lbl")->text(), "s3cr t");
  EXPECT_EQ(gui->pairing_code(), "s3cr t");
  // As drawn: the entry shows neither the letters nor Qt's own dots.
  settings_entry("pwd_entry_settings")->clearFocus();
  const QImage drawn = settings_entry("pwd_entry_settings")->grab().toImage();
  auto* reference = new QLineEdit(settings_entry("pwd_entry_settings")->parentWidget());
  reference->setGeometry(settings_entry("pwd_entry_settings")->geometry());
  reference->setFont(settings_entry("pwd_entry_settings")->font());
  reference->setText("******");
  reference->show();
  EXPECT_TRUE(drawn == reference->grab().toImage()) << "the password entry does not draw asterisks";
  delete reference;
}

TEST_F(SettingsInAppTest, TheKeyboardAloneWalksAndPressesEveryControl) {
  const auto focused_name = [](QWidget* window) {
    return window->focusWidget() ? window->focusWidget()->objectName().toStdString() : std::string();
  };
  const auto press = [&](QWidget* window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key(key), modifiers);
  };
  // Tab follows the eye and goes round; Shift+Tab goes back.
  widget<QPushButton>("btn_copy")->setFocus();
  for (const char* next : {"btn_regenerate", "btn_toggle", "btn_settings", "btn_copy"}) {
    press(root.get(), Qt::Key_Tab);
    EXPECT_EQ(focused_name(root.get()), next);
  }
  press(root.get(), Qt::Key_Backtab);
  EXPECT_EQ(focused_name(root.get()), "btn_settings");

  // Enter presses the focused button: the settings open on their first field.
  press(root.get(), Qt::Key_Return);
  ASSERT_NE(settings_entry("port_entry_settings"), nullptr) << "Enter did not open the settings";
  QWidget* window = settings_entry("port_entry_settings")->window();
  EXPECT_EQ(focused_name(window), "port_entry_settings");
  for (const char* next : {"pwd_entry_settings", "btn_check_updates", "port_entry_settings"}) {
    press(window, Qt::Key_Tab);
    EXPECT_EQ(focused_name(window), next);
  }
  // Enter in the port field starts the server, as the start button does.
  const PortReservation port_held;
  settings_entry("port_entry_settings")->selectAll();
  QTest::keyClicks(settings_entry("port_entry_settings"), QString::number(port_held.port()));
  press(window, Qt::Key_Return);
  ASSERT_TRUE(pump_until([&] { return gui->is_running(); }, 10s)) << log();
  expect_entries_enabled(false);
  // Escape closes the settings; the main window's focus is where it was.
  QPointer<QWidget> alive(window);
  press(window, Qt::Key_Escape);
  EXPECT_TRUE(pump_until([&] { return alive.isNull() || !alive->isVisible(); }, 10s));
  EXPECT_EQ(focused_name(root.get()), "btn_settings");
  // Space presses a button too: the server stops.
  widget<QPushButton>("btn_toggle")->setFocus();
  press(root.get(), Qt::Key_Space);
  EXPECT_TRUE(pump_until([&] { return !gui->is_running(); }, 10s)) << log();
}

}  // namespace
}  // namespace kb::test
