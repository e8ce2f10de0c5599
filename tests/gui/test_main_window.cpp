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

#include <functional>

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

  EXPECT_EQ(widget<QLabel>("code_lbl")->text(), "12345678");
  EXPECT_EQ(text_color(widget<QLabel>("code_lbl")), c(gui->palette().fg_white));
  EXPECT_EQ(gui->pairing_code(), "12345678");
  EXPECT_EQ(widget<QLabel>("qr_lbl")->pixmap().size(), QSize(120, 120));
  EXPECT_TRUE(widget<QLabel>("qr_lbl")->text().isEmpty());
  EXPECT_TRUE(widget<QPushButton>("btn_copy")->isEnabled());
  EXPECT_TRUE(widget<QPushButton>("btn_regenerate")->isEnabled());
  EXPECT_EQ(widget<QLabel>("status_lbl")->text(), "Status: Stopped");
  EXPECT_EQ(text_color(widget<QLabel>("status_lbl")), c(gui->palette().fg_slate));
  EXPECT_EQ(widget<QLabel>("device_lbl")->text(), "Device Connected: None");
  EXPECT_EQ(text_color(widget<QLabel>("device_lbl")), c(gui->palette().fg_slate));
  EXPECT_EQ(widget<QPushButton>("btn_toggle")->text(), "Start Bridge Server");
  EXPECT_EQ(widget<QPushButton>("btn_settings")->text(), QString::fromUtf8("Settings \u2699"));
  EXPECT_FALSE(gui->is_running());
  EXPECT_EQ(gui->connected_device(), "None");
  EXPECT_EQ(gui->port_var(), "8766");
  EXPECT_EQ(gui->password_var(), "");
  ASSERT_NE(tray_icon(), nullptr);
  EXPECT_EQ(tray_icon()->toolTip(), "KelvoroBridge (Stopped)");

  // Colours as drawn.
  EXPECT_EQ(background_at(root.get(), {2, 2}), c(gui->palette().bg_dark));
  EXPECT_EQ(background_at(widget<QFrame>("status_card"), {0, 0}), c(gui->palette().border_color));
  EXPECT_EQ(background_at(widget<QFrame>("status_card"), {4, 4}), c(gui->palette().bg_card));
  EXPECT_EQ(background_at(widget<QFrame>("code_container"), {0, 0}), c(gui->palette().border_color));
  EXPECT_EQ(background_at(widget<QFrame>("code_container"), {4, 4}), c(gui->palette().bg_dark));
  const QImage dot = widget<desktop::qt::StatusDot>("status_dot")->grab().toImage();
  EXPECT_EQ(widget<desktop::qt::StatusDot>("status_dot")->size(), QSize(12, 12));
  EXPECT_EQ(dot.pixelColor(6, 6), c(gui->palette().status_red));
  EXPECT_EQ(dot.pixelColor(0, 0), c(gui->palette().bg_card));
  EXPECT_EQ(dot.pixelColor(11, 11), c(gui->palette().bg_card));
  const ButtonColors toggle = button_colors(widget<QPushButton>("btn_toggle"));
  EXPECT_EQ(toggle.normal, c(gui->palette().accent_color));
  EXPECT_EQ(toggle.active, c("#BE185D"));
  for (QPushButton* b : {widget<QPushButton>("btn_settings"), widget<QPushButton>("btn_copy"), widget<QPushButton>("btn_regenerate")}) {
    const ButtonColors bc = button_colors(b);
    EXPECT_EQ(bc.normal, c("#334155")) << b->text().toStdString();
    EXPECT_EQ(bc.active, c("#475569")) << b->text().toStdString();
    EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
  }
}

TEST_F(MainWindowTest, EveryWindowDrawsItsTextInTheInterfaceFamilyOrItsFallback) {
  if (!use_a_distinct_default_family()) GTEST_SKIP() << "only one font family is installed";
  open_gui();
  widget<QPushButton>("btn_settings")->click();
  ASSERT_TRUE(settings_entry("port_entry_settings"));
  QWidget* settings = settings_entry("port_entry_settings")->window();
  int texts = 0;
  for (QWidget* window : {static_cast<QWidget*>(root.get()), settings}) {
    for (QWidget* w : window->findChildren<QWidget*>()) {
      // The QR labels' error texts keep the toolkit's font.
      if (w == widget<QLabel>("qr_lbl") || w == widget<QLabel>("browser_qr_lbl") || w->window() != window) continue;
      if (!qobject_cast<QLabel*>(w) && !qobject_cast<QLineEdit*>(w) && !qobject_cast<QPushButton*>(w)) continue;
      EXPECT_EQ(QFontInfo(w->font()).family(), expected_ui_family()) << w->metaObject()->className();
      ++texts;
    }
  }
  // The main window's ten, the browser code's caption and address, and the
  // settings window's eight.
  EXPECT_EQ(texts, 10 + 2 + 8);
  settings->close();
}

TEST_F(MainWindowTest, MainCardFillsTheHeightBetweenStatusCardAndButtonRow) {
  open_gui();
  const QRect status = in_root(widget<QFrame>("status_card")), card = in_root(widget<QFrame>("card"));
  const QRect toggle = in_root(widget<QPushButton>("btn_toggle")), settings = in_root(widget<QPushButton>("btn_settings"));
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
  const QRect code = in_root(widget<QFrame>("code_container")), qr = in_root(widget<QLabel>("qr_lbl"));
  EXPECT_EQ(code.left(), card.left() + 1 + 20);
  EXPECT_EQ(code.top(), card.top() + 1 + 16);
  EXPECT_EQ(qr.center().x(), code.center().x());
}

TEST_F(MainWindowTest, WindowGrabDecodesToThePairingText) {
  open_gui();
  EXPECT_EQ(decode_qr(root->grab().toImage()), pairing(8766, "12345678"));
}

// The browser's code below the buttons: the page's address with the PIN in
// its fragment, following every change the companion code follows.
TEST_F(MainWindowTest, TheBrowserCodeFollowsPortPasswordRegenerationAndTheStop) {
  open_gui();
  const std::string ip = get_local_ip();
  const auto url = [&](int port, const std::string& fragment_pin) {
    return "http://" + ip + ":" + std::to_string(port) + "/#pin=" + fragment_pin;
  };
  auto* caption = widget<QLabel>("browser_caption");
  auto* code = widget<QLabel>("browser_qr_lbl");
  auto* address = widget<QLabel>("browser_address");
  ASSERT_TRUE(caption && code && address);
  EXPECT_EQ(caption->text(), "Scan with the phone's camera to open the touchpad");
  EXPECT_TRUE(address->textInteractionFlags() & Qt::TextSelectableByMouse);
  // Below the two buttons, in the pairing panel.
  EXPECT_GT(code->mapTo(root.get(), QPoint(0, 0)).y(),
            widget<QPushButton>("btn_regenerate")->mapTo(root.get(), QPoint(0, 0)).y());
  EXPECT_EQ(code->parentWidget(), widget<QFrame>("code_container"));

  struct Step {
    const char* what;
    std::function<void()> act;
    int port;
    std::string pin;  // as it stands in the fragment
  };
  const Step steps[] = {
      {"start-up", [] {}, 8766, "12345678"},
      {"port", [&] { gui->set_port_text("9000"); }, 9000, "12345678"},
      {"password", [&] { gui->set_password_text(" a b/c "); }, 9000, "a%20b%2Fc"},
      {"port out of range", [&] { gui->set_port_text("80"); }, 8766, "a%20b%2Fc"},
      {"no password", [&] { gui->set_password_text(""); }, 8766, "12345678"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(decode_qr(code->pixmap().toImage(), false), url(step.port, step.pin));
    EXPECT_EQ(address->text().toStdString(), "http://" + ip + ":" + std::to_string(step.port) + "/");
    // The companion code still holds what it held before.
    EXPECT_EQ(decode_qr(widget<QLabel>("qr_lbl")->pixmap().toImage()), pairing(step.port, *gui->pairing_code()));
  }
  widget<QPushButton>("btn_regenerate")->click();
  const std::string regenerated = gui->pairing_code().value_or("");
  ASSERT_NE(regenerated, "12345678");
  EXPECT_NE(read_file(dir / "secret.txt").find(regenerated), std::string::npos);
  EXPECT_EQ(decode_qr(code->pixmap().toImage(), false), url(8766, regenerated));

  // Stopped after a start: no code, no address, as the companion code.
  const PortReservation port_held;
  start_server(port_held.port());
  widget<QPushButton>("btn_toggle")->click();
  ASSERT_FALSE(gui->is_running());
  EXPECT_TRUE(code->pixmap().isNull());
  EXPECT_TRUE(widget<QLabel>("qr_lbl")->pixmap().isNull());
  EXPECT_EQ(address->text(), "");
  gui->set_port_text("8766");
  EXPECT_EQ(decode_qr(code->pixmap().toImage(), false), url(8766, regenerated));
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
    gui->set_port_text(k.port);
    gui->set_password_text(k.password);
    EXPECT_EQ(widget<QLabel>("code_lbl")->text().toStdString(), k.shown_secret);
    EXPECT_EQ(gui->pairing_code(), k.shown_secret);
    EXPECT_EQ(decode_qr(widget<QLabel>("qr_lbl")->pixmap().toImage()), pairing(k.shown_port, k.shown_secret));
  }
  EXPECT_TRUE(seam.dialogs.empty());
}

TEST_F(MainWindowTest, CopyPutsTheShownSecretOnTheClipboard) {
  open_gui();
  widget<QPushButton>("btn_copy")->click();
  gui->set_password_text(" admin pw ");
  widget<QPushButton>("btn_copy")->click();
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

  widget<QPushButton>("btn_regenerate")->click();
  const std::string pin = read_file(dir / "secret.txt");
  ASSERT_EQ(pin.size(), 8u);
  EXPECT_NE(pin, "12345678");
  EXPECT_EQ(widget<QLabel>("code_lbl")->text().toStdString(), pin);
  EXPECT_EQ(decode_qr(widget<QLabel>("qr_lbl")->pixmap().toImage()), pairing(port, pin));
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
  gui->set_password_text("pw");
  std::filesystem::remove(dir / "secret.txt");
  std::filesystem::create_directory(dir / "secret.txt");  // not writable as a file, even by root
  widget<QPushButton>("btn_regenerate")->click();
  const std::string pin = state->shared_secret();
  EXPECT_EQ(pin.size(), 8u);
  EXPECT_NE(pin, "12345678");
  EXPECT_NE(log().find("[ERROR] Could not save regenerated secret: "), std::string::npos);
  // With an admin password set the panel keeps showing the password.
  EXPECT_EQ(widget<QLabel>("code_lbl")->text(), "pw");
  gui->set_password_text("");
  EXPECT_EQ(widget<QLabel>("code_lbl")->text().toStdString(), pin);
}

TEST_F(MainWindowTest, TextTooLongForAQrCodeShowsTheErrorText) {
  open_gui();
  const std::string long_password(3000, 'k');
  gui->set_password_text(long_password);
  EXPECT_TRUE(widget<QLabel>("qr_lbl")->pixmap().isNull());
  EXPECT_EQ(widget<QLabel>("qr_lbl")->text(), "[QR Code Error]");
  EXPECT_NE(log().find("[ERROR] Failed to generate QR code: "), std::string::npos);
  EXPECT_EQ(widget<QLabel>("code_lbl")->text().toStdString(), long_password);
  EXPECT_TRUE(widget<QPushButton>("btn_copy")->isEnabled());
  // The next good text brings the picture back.
  gui->set_password_text("");
  EXPECT_TRUE(widget<QLabel>("qr_lbl")->text().isEmpty());
  EXPECT_EQ(decode_qr(widget<QLabel>("qr_lbl")->pixmap().toImage()), pairing(8766, "12345678"));
}

TEST_F(MainWindowTest, MissingSecretFileIsCreatedAtConstruction) {
  std::filesystem::remove(dir / "secret.txt");
  open_gui();
  const std::string pin = read_file(dir / "secret.txt");
  EXPECT_EQ(pin.size(), 8u);
  EXPECT_EQ(state->shared_secret(), pin);
  EXPECT_EQ(widget<QLabel>("code_lbl")->text().toStdString(), pin);
}

}  // namespace
}  // namespace kb::test
