// The main window and its pairing panel, driven in-process on a private
// display with a real tray host.
#include "tests/gui/gui_support.h"
#include "tests/gui/window_checks.h"

#include "service/bridge_state.h"
#include "service/credentials.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSystemTrayIcon>

namespace kb::test {
namespace {

using desktop::OrvantisGUI;

QColor c(const char* hex) { return QColor(hex); }

class MainWindowTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    write_file(dir / "secret.txt", "12345678");
  }
  std::string pairing(std::int64_t port, const std::string& secret) {
    return pairing_text(get_local_ip(), port, secret);
  }
  // The rectangle of a widget in the root window's coordinates.
  QRect in_root(QWidget* w) { return QRect(w->mapTo(root.get(), QPoint(0, 0)), w->size()); }
};

TEST_F(MainWindowTest, StartsWithTheSecretAndItsQrCodeOnShowWhileStopped) {
  open_gui();
  EXPECT_EQ(root->windowTitle(), "KelvoroBridge");
  EXPECT_EQ(root->size(), QSize(420, 720));
  EXPECT_EQ(root->minimumSize(), QSize(420, 720));
  EXPECT_EQ(root->maximumSize(), QSize(420, 720));
  root->resize(600, 900);
  settle();
  EXPECT_EQ(root->size(), QSize(420, 720));
  EXPECT_FALSE(root->windowIcon().isNull());
  EXPECT_EQ(log().find("Failed to load window icon"), std::string::npos);

  EXPECT_EQ(gui->code_lbl()->text(), "12345678");
  EXPECT_EQ(text_color(gui->code_lbl()), c(gui->palette().fg_white));
  EXPECT_EQ(gui->pairing_code(), "12345678");
  EXPECT_EQ(gui->qr_lbl()->pixmap().size(), QSize(120, 120));
  EXPECT_TRUE(gui->qr_lbl()->text().isEmpty());
  EXPECT_TRUE(gui->btn_copy()->isEnabled());
  EXPECT_TRUE(gui->btn_regenerate()->isEnabled());
  EXPECT_EQ(gui->status_lbl()->text(), "Status: Stopped");
  EXPECT_EQ(text_color(gui->status_lbl()), c(gui->palette().fg_slate));
  EXPECT_EQ(gui->device_lbl()->text(), "Device Connected: None");
  EXPECT_EQ(text_color(gui->device_lbl()), c(gui->palette().fg_slate));
  EXPECT_EQ(gui->btn_toggle()->text(), "Start Bridge Server");
  EXPECT_EQ(gui->btn_settings()->text(), QString::fromUtf8("Settings \u2699"));
  EXPECT_FALSE(gui->is_running());
  EXPECT_EQ(gui->connected_device(), "None");
  EXPECT_EQ(gui->port_var().get(), "8766");
  EXPECT_EQ(gui->password_var().get(), "");
  ASSERT_NE(gui->tray_icon(), nullptr);
  EXPECT_EQ(gui->tray_icon()->toolTip(), "KelvoroBridge (Stopped)");

  // Colours as drawn.
  EXPECT_EQ(background_at(root.get(), {2, 2}), c(gui->palette().bg_dark));
  EXPECT_EQ(background_at(gui->status_card(), {0, 0}), c(gui->palette().border_color));
  EXPECT_EQ(background_at(gui->status_card(), {4, 4}), c(gui->palette().bg_card));
  EXPECT_EQ(background_at(gui->code_container(), {0, 0}), c(gui->palette().border_color));
  EXPECT_EQ(background_at(gui->code_container(), {4, 4}), c(gui->palette().bg_dark));
  const QImage dot = gui->status_dot()->grab().toImage();
  EXPECT_EQ(gui->status_dot()->size(), QSize(12, 12));
  EXPECT_EQ(dot.pixelColor(6, 6), c(gui->palette().status_red));
  EXPECT_EQ(dot.pixelColor(0, 0), c(gui->palette().bg_card));
  EXPECT_EQ(dot.pixelColor(11, 11), c(gui->palette().bg_card));
  const ButtonColors toggle = button_colors(gui->btn_toggle());
  EXPECT_EQ(toggle.normal, c(gui->palette().accent_color));
  EXPECT_EQ(toggle.active, c("#BE185D"));
  for (QPushButton* b : {gui->btn_settings(), gui->btn_copy(), gui->btn_regenerate()}) {
    const ButtonColors bc = button_colors(b);
    EXPECT_EQ(bc.normal, c("#334155")) << b->text().toStdString();
    EXPECT_EQ(bc.active, c("#475569")) << b->text().toStdString();
    EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
  }
}

TEST_F(MainWindowTest, EveryWindowDrawsItsTextInTheInterfaceFamilyOrItsFallback) {
  if (!use_a_distinct_default_family()) GTEST_SKIP() << "only one font family is installed";
  open_gui();
  gui->btn_settings()->click();
  ASSERT_TRUE(gui->port_entry_settings());
  QWidget* settings = gui->port_entry_settings()->window();
  int texts = 0;
  for (QWidget* window : {root.get(), settings}) {
    for (QWidget* w : window->findChildren<QWidget*>()) {
      // The QR label's error text keeps the toolkit's font.
      if (w == gui->qr_lbl() || w->window() != window) continue;
      if (!qobject_cast<QLabel*>(w) && !qobject_cast<QLineEdit*>(w) && !qobject_cast<QPushButton*>(w)) continue;
      EXPECT_EQ(QFontInfo(w->font()).family(), expected_ui_family()) << w->metaObject()->className();
      ++texts;
    }
  }
  EXPECT_EQ(texts, 10 + 8);
  settings->close();
}

TEST_F(MainWindowTest, MainCardFillsTheHeightBetweenStatusCardAndButtonRow) {
  open_gui();
  const QRect status = in_root(gui->status_card()), card = in_root(gui->card());
  const QRect toggle = in_root(gui->btn_toggle()), settings = in_root(gui->btn_settings());
  EXPECT_EQ(status.left(), 24);
  EXPECT_EQ(status.right(), 420 - 24 - 1);
  EXPECT_EQ(card.top(), status.bottom() + 1 + 8 + 8);
  EXPECT_EQ(card.left(), 24);
  EXPECT_EQ(card.right(), 420 - 24 - 1);
  // The button row sits on the bottom edge, 20 pixels up.
  EXPECT_EQ(toggle.bottom(), 720 - 20 - 1);
  EXPECT_EQ(toggle.top(), card.bottom() + 1 + 8 + 8);
  EXPECT_EQ(toggle.left(), 24);
  EXPECT_EQ(settings.right(), 420 - 24 - 1);
  EXPECT_EQ(settings.left(), toggle.right() + 1 + 16);
  EXPECT_GT(toggle.width(), settings.width());
  const QRect code = in_root(gui->code_container()), qr = in_root(gui->qr_lbl());
  EXPECT_EQ(code.left(), card.left() + 1 + 20);
  EXPECT_EQ(code.top(), card.top() + 1 + 16);
  EXPECT_EQ(qr.center().x(), code.center().x());
}

TEST_F(MainWindowTest, WindowGrabDecodesToThePairingText) {
  open_gui();
  EXPECT_EQ(decode_qr(root->grab().toImage()), pairing(8766, "12345678"));
}

TEST_F(MainWindowTest, WritingTheFieldsRedrawsTheCodeAndQrCode) {
  open_gui();
  struct Case {
    const char* port;
    const char* password;
    std::int64_t shown_port;
    const char* shown_secret;
  } cases[] = {
      {"80", "", 8766, "12345678"},      {"9000", "  pw  ", 9000, "pw"}, {" 9001 ", "   ", 9001, "12345678"},
      {"abc", "", 8766, "12345678"},     {"65536", "x y", 8766, "x y"},  {"1024", "", 1024, "12345678"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.port) + " / '" + k.password + "'");
    gui->port_var().set(k.port);
    gui->password_var().set(k.password);
    EXPECT_EQ(gui->code_lbl()->text().toStdString(), k.shown_secret);
    EXPECT_EQ(gui->pairing_code(), k.shown_secret);
    EXPECT_EQ(decode_qr(gui->qr_lbl()->pixmap().toImage()), pairing(k.shown_port, k.shown_secret));
  }
  EXPECT_TRUE(seam.dialogs.empty());
}

TEST_F(MainWindowTest, CopyPutsTheShownSecretOnTheClipboard) {
  open_gui();
  gui->btn_copy()->click();
  gui->password_var().set(" admin pw ");
  gui->btn_copy()->click();
  EXPECT_EQ(seam.clipboard, (std::vector<std::string>{"12345678", "admin pw"}));
  const Dialog copied{"info", "Copied", "Pairing Code copied to clipboard!"};
  EXPECT_EQ(seam.dialogs, (std::vector<Dialog>{copied, copied}));
}

TEST_F(MainWindowTest, RegenerateSavesANewPinThatTheRunningServerAsksForAtOnce) {
  open_gui();
  const PortReservation port_held;
  const std::uint16_t port = port_held.port();
  start_server(port);
  WsClient before(port);
  EXPECT_NE(before.auth("12345678").find("SUCCESS"), std::string::npos);

  gui->btn_regenerate()->click();
  const std::string pin = read_file(dir / "secret.txt");
  ASSERT_EQ(pin.size(), 8u);
  EXPECT_NE(pin, "12345678");
  EXPECT_EQ(gui->code_lbl()->text().toStdString(), pin);
  EXPECT_EQ(decode_qr(gui->qr_lbl()->pixmap().toImage()), pairing(port, pin));
  EXPECT_NE(log().find("[INFO] Regenerated 8-digit shared secret"), std::string::npos);

  WsClient old_pin(port);
  EXPECT_NE(old_pin.auth("12345678").find("FAIL"), std::string::npos);
  EXPECT_FALSE(old_pin.recv());
  EXPECT_EQ(old_pin.close_info()->code, 4001);
  WsClient new_pin(port);
  EXPECT_NE(new_pin.auth(pin).find("SUCCESS"), std::string::npos);
  // A client admitted before the change stays connected.
  before.send("not json");
  EXPECT_TRUE(before.recv());
}

TEST_F(MainWindowTest, RegenerateKeepsTheNewPinWhenTheFileCannotBeWritten) {
  open_gui();
  gui->password_var().set("pw");
  std::filesystem::remove(dir / "secret.txt");
  std::filesystem::create_directory(dir / "secret.txt");  // not writable as a file, even by root
  gui->btn_regenerate()->click();
  const std::string pin = state->shared_secret();
  EXPECT_EQ(pin.size(), 8u);
  EXPECT_NE(pin, "12345678");
  EXPECT_NE(log().find("[ERROR] Could not save regenerated secret: "), std::string::npos);
  // With an admin password set the panel keeps showing the password.
  EXPECT_EQ(gui->code_lbl()->text(), "pw");
  gui->password_var().set("");
  EXPECT_EQ(gui->code_lbl()->text().toStdString(), pin);
}

TEST_F(MainWindowTest, TextTooLongForAQrCodeShowsTheErrorText) {
  open_gui();
  const std::string long_password(3000, 'k');
  gui->password_var().set(long_password);
  EXPECT_TRUE(gui->qr_lbl()->pixmap().isNull());
  EXPECT_EQ(gui->qr_lbl()->text(), "[QR Code Error]");
  EXPECT_NE(log().find("[ERROR] Failed to generate QR code: "), std::string::npos);
  EXPECT_EQ(gui->code_lbl()->text().toStdString(), long_password);
  EXPECT_TRUE(gui->btn_copy()->isEnabled());
  // The next good text brings the picture back.
  gui->password_var().set("");
  EXPECT_TRUE(gui->qr_lbl()->text().isEmpty());
  EXPECT_EQ(decode_qr(gui->qr_lbl()->pixmap().toImage()), pairing(8766, "12345678"));
}

TEST_F(MainWindowTest, MissingSecretFileIsCreatedAtConstruction) {
  std::filesystem::remove(dir / "secret.txt");
  open_gui();
  const std::string pin = read_file(dir / "secret.txt");
  EXPECT_EQ(pin.size(), 8u);
  EXPECT_EQ(state->shared_secret(), pin);
  EXPECT_EQ(gui->code_lbl()->text().toStdString(), pin);
}

}  // namespace
}  // namespace kb::test
