// OrvantisGUI: construction, the main window's layout, the pairing panel's
// actions and the window's lifecycle.
#include "desktop/orvantis_gui.h"

#include "desktop/pairing_panel.h"
#include "desktop/port_field.h"
#include "desktop/server_control.h"
#include "desktop/settings_window.h"
#include "desktop/status_card.h"
#include "desktop/tray_controller.h"
#include "desktop/ui_style.h"
#include "desktop/update_check.h"
#include "service/bridge_server.h"
#include "service/bridge_state.h"
#include "service/constants.h"
#include "service/credentials.h"
#include "service/logging.h"
#include "service/resources.h"
#include "service/text.h"

#include <QBoxLayout>
#include <QEvent>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSystemTrayIcon>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace kb::desktop {
namespace {

// The main window's look. Every rule names the widgets it is for, so it does
// not spread into the message boxes and the settings window that belong to
// the window.
QString main_window_style(const Palette& p) {
  // Builds the rules for one button look: %1 is the look property's value, %2 its resting
  // background and %3 its background on hover or press.
  const auto button = [](const char* look, const char* background, const char* active) {
    return QString("QPushButton[look=\"%1\"] { background: %2; }"
                   "QPushButton[look=\"%1\"]:hover, QPushButton[look=\"%1\"]:pressed { background: %3; }")
        .arg(QLatin1String(look), QLatin1String(background), QLatin1String(active));
  };
  // The seven placeholders take the palette colours in the order of the arg call: background,
  // card, border, white, slate, green, placeholder. The four button looks are appended after the
  // shared rules.
  return QString("QWidget#main_window { background: %1; }"
                 "QFrame#status_card, QFrame#card { background: %2; border: 1px solid %3; }"
                 "QFrame#code_container { background: %1; border: 1px solid %3; }"
                 "QFrame#divider { background: %3; border: none; }"
                 "QLabel[look=\"white\"] { color: %4; }"
                 "QLabel[look=\"slate\"] { color: %5; }"
                 "QLabel[look=\"green\"] { color: %6; }"
                 "QLabel[look=\"placeholder\"] { color: %7; }"
                 "QPushButton[look] { color: %4; border: none; padding: 6px 11px; }"
                 "QPushButton[look]:disabled { color: %5; }")
             .arg(p.bg_dark, p.bg_card, p.border_color, p.fg_white, p.fg_slate, p.status_green, p.placeholder) +
         button("start", p.accent_color, p.start_active) + button("restart", p.accent_color, p.indigo_active) +
         button("stop", p.stop_bg, p.stop_active) + button("plain", p.plain_button, p.plain_active);
}

// Makes a label with UTF-8 text, a ui_font size and a look property, which the style sheet's
// QLabel[look] rules colour.
QLabel* text_label(const char* text, int points, bool bold, const char* look, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setFont(ui_font(points, bold));
  set_look(label, look);
  return label;
}

// The port for display only: the field's port when valid, otherwise the
// default, without a message.
std::int64_t shown_port(const std::string& field) {
  // Only invalid_argument from read_port_field is caught. The display falls back to DEFAULT_PORT
  // silently, while start_from_gui still shows the error for the same text.
  try {
    return read_port_field(field);
  } catch (const std::invalid_argument&) {
    return DEFAULT_PORT;
  }
}

}  // namespace

// Any exception from get_local_ip is logged and replaced by the loopback address, so the pairing
// text and the status card still get an address.
std::string local_ip() {
  try {
    return get_local_ip();
  } catch (const std::exception& e) {
    log::error(std::string("Could not find the local IP address: ") + e.what());
    return "127.0.0.1";
  }
}

// Catches every exception, so a failure in a slot or a posted task does not propagate into Qt's
// event loop; the window stays up and an ERROR record is left.
void OrvantisGUI::guarded(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    log::error(std::string("Unexpected failure in the window: ") + e.what());
  } catch (...) {
    log::error("Unexpected failure in the window");
  }
}

OrvantisGUI::OrvantisGUI(QWidget* root, DesktopSeam& seam, std::shared_ptr<BridgeState> state)
    : root_(root), seam_(seam), state_(std::move(state)), port_var_(std::to_string(DEFAULT_PORT)) {
  root_->setWindowTitle(QStringLiteral("KelvoroBridge"));
  root_->setFixedSize(420, 720);
  load_window_icon();
  // This must come before the update_pairing_display call at the end, which falls back to this
  // secret when no password is set.
  state_->set_shared_secret(load_or_generate_secret());
  // The title bar's close button hides the window; it never ends the program.
  root_->installEventFilter(this);
  // The object name ties the root to the QWidget#main_window rule, and WA_StyledBackground lets a
  // plain QWidget paint that background.
  root_->setObjectName(QStringLiteral("main_window"));
  root_->setAttribute(Qt::WA_StyledBackground);
  root_->setStyleSheet(main_window_style(palette_));
  setup_ui();
  setup_tray();
  // Any later write to the port or the password text rebuilds the pairing code and QR, guarded so
  // that a failure only logs.
  connect(&port_var_, &TextVar::changed, this, [this] { guarded([this] { update_pairing_display(); }); });
  connect(&password_var_, &TextVar::changed, this, [this] { guarded([this] { update_pairing_display(); }); });
  // Called once directly, because the observers fire only on later writes.
  update_pairing_display();
  root_->show();
}

OrvantisGUI::~OrvantisGUI() {
  // Closed before anything else is torn down, because server callbacks reach the window only
  // through this post.
  ui_post_->close();
  root_->removeEventFilter(this);
  // The server is stopped and dropped from the shared state, which is held by shared_ptr and can
  // outlive this window.
  if (auto server = state_->bridge_server()) {
    server->stop();
    state_->set_bridge_server(nullptr);
  }
}

void OrvantisGUI::load_window_icon() {
  const std::string path = get_resource_path("Logo.ico");
  std::error_code ec;
  // A missing file is skipped without a message; the error_code overload keeps a file-system error
  // from throwing.
  if (!std::filesystem::exists(path, ec)) return;
  QImageReader reader(QString::fromStdString(path));
  // The image is read once only to check that it decodes; a failure is logged with the reader's
  // error and leaves the default icon.
  if (reader.read().isNull()) {
    log::error("Failed to load window icon: " + reader.errorString().toStdString() + ": " + path);
    return;
  }
  root_->setWindowIcon(QIcon(QString::fromStdString(path)));
}

bool OrvantisGUI::eventFilter(QObject* watched, QEvent* event) {
  // Only the root's close event is intercepted. Ignoring it keeps Qt from closing the window, and
  // returning true ends its handling; hide_window then chooses between hiding to the tray and
  // offering to exit.
  if (watched == root_ && event->type() == QEvent::Close) {
    event->ignore();
    guarded([this] { hide_window(); });
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void OrvantisGUI::setup_ui() {
  // 1 Header: the title, and the description 2 pixels below it.
  auto* header = new QWidget(root_);
  auto* header_column = new QVBoxLayout(header);
  header_column->setContentsMargins(0, 0, 0, 0);
  header_column->setSpacing(2);
  header_column->addWidget(text_label("KelvoroBridge", 18, true, "white", header), 0, Qt::AlignLeft);
  header_column->addWidget(text_label("Control and connect securely to your PC", 10, false, "slate", header), 0,
                           Qt::AlignLeft);

  // 2 Divider.
  auto* divider = new QFrame(root_);
  divider->setObjectName(QStringLiteral("divider"));
  // A one-pixel frame, coloured by the QFrame#divider rule.
  divider->setFixedHeight(1);

  // 3 Status card; 4 button row; 5 main card with the pairing panel.
  status_card_ = new StatusCard(palette_, root_);
  server_control_ = new ServerControl(root_);
  // on runs each handler through guarded, so a throw from toggle_server or open_settings ends only
  // that click.
  on(server_control_, &ServerControl::toggle_requested, &OrvantisGUI::toggle_server);
  on(server_control_, &ServerControl::settings_requested, &OrvantisGUI::open_settings);
  card_ = new QFrame(root_);
  card_->setObjectName(QStringLiteral("card"));
  pairing_ = new PairingPanel(card_);
  on(pairing_, &PairingPanel::copy_requested, &OrvantisGUI::copy_pairing_code);
  on(pairing_, &PairingPanel::regenerate_requested, &OrvantisGUI::regenerate_pin);
  // The code container: side 20, top 16, bottom 12 in the card.
  auto* card_column = new QVBoxLayout(card_);
  card_column->setContentsMargins(20, 16, 20, 12);
  card_column->setSpacing(0);
  card_column->addWidget(pairing_);
  // The stretch below the panel keeps the panel at its natural height at the top of the card.
  card_column->addStretch(1);

  // Side margins 24 throughout. Vertical gaps are the bottom margin above
  // plus the top margin below: header 16/8, divider 4/4, status card 8/8,
  // main card 8/8, button row 8/20 on the bottom edge. The main card takes
  // the height left.
  auto* column = new QVBoxLayout(root_);
  column->setContentsMargins(24, 16, 24, 20);
  column->setSpacing(0);
  column->addWidget(header);
  column->addSpacing(8 + 4);
  column->addWidget(divider);
  column->addSpacing(4 + 8);
  column->addWidget(status_card_);
  column->addSpacing(8 + 8);
  column->addWidget(card_, 1);
  column->addSpacing(8 + 8);
  column->addWidget(server_control_);
}

// Converts the palette's colour text to a QColor for the status dot.
void OrvantisGUI::draw_status_dot(const char* color) { status_dot()->set_color(QColor(color)); }

void OrvantisGUI::update_pairing_display() {
  // A trimmed, non-empty password wins over the generated secret. For example, "  abc " gives
  // "abc", while an all-blank password falls back to the state's shared secret.
  const std::string password(trim(password_var_.get()));
  pairing_code_ = password.empty() ? state_->shared_secret() : password;
  const std::int64_t port = shown_port(port_var_.get());
  // The QR encodes the pairing text built from address, port and code, while the label shows only
  // the code.
  pairing_->show_secret(*pairing_code_, pairing_text(local_ip(), port, *pairing_code_));
}

void OrvantisGUI::copy_pairing_code() {
  // Nothing happens before a code has been computed or when it is empty. Only the code, not the
  // pairing text, goes to the clipboard.
  if (!pairing_code_ || pairing_code_->empty()) return;
  seam_.set_clipboard(*pairing_code_);
  seam_.show_info(root_, "Copied", "Pairing Code copied to clipboard!");
}

void OrvantisGUI::regenerate_pin() {
  // The next AUTH is compared with the new secret at once.
  const std::string secret = generate_secret();
  // The state takes the new secret before the save, so a failed save is logged but does not undo
  // it. The display shows it only when no password overrides it.
  state_->set_shared_secret(secret);
  try {
    save_secret(secret);
    log::info("Regenerated 8-digit shared secret");
  } catch (const std::exception& e) {
    log::error(std::string("Could not save regenerated secret: ") + e.what());
  }
  update_pairing_display();
}

void OrvantisGUI::open_settings() {
  // Each call makes a new window. Its entries are enabled only while the server is stopped, and it
  // edits the same port and password texts, whose observers refresh the pairing display.
  auto* window = new SettingsWindow(root_, palette_, port_var_, password_var_, !is_running_);
  connect(window, &SettingsWindow::check_requested, this,
          [this] { guarded([this] { check_for_updates(root_, palette_, seam_); }); });
  // settings_ is a QPointer, so it tracks the latest window and reads as null once that window is
  // destroyed.
  settings_ = window;
  window->show();
  window->raise();
  window->activateWindow();
}

// ---- tray and window lifecycle ----

QImage OrvantisGUI::create_tray_image() { return TrayController::create_tray_image(); }

void OrvantisGUI::setup_tray() {
  // The tray's menu actions go through the same guarded handlers as the window's buttons.
  tray_ = new TrayController(this);
  on(tray_, &TrayController::show_requested, &OrvantisGUI::show_window);
  on(tray_, &TrayController::toggle_requested, &OrvantisGUI::toggle_server);
  on(tray_, &TrayController::exit_requested, &OrvantisGUI::quit_app);
}

void OrvantisGUI::show_window() {
  // Posted as two tasks in order, so activateWindow runs on a later pass of the event queue, after
  // showNormal and raise.
  post([this] {
    root_->showNormal();
    root_->raise();
  });
  post([this] { root_->activateWindow(); });
}

void OrvantisGUI::hide_window() {
  // docked() decides the path: without a tray the window stays shown unless the user agrees to
  // exit.
  if (!tray_->docked()) {
    // Hidden without a tray, the window could not be shown again, nor the
    // program ended from itself: offer to exit instead, or keep it shown.
    if (seam_.ask_yes_no(root_, "KelvoroBridge",
                         "No system tray is available, so KelvoroBridge cannot keep running in the background."
                         "\n\nExit KelvoroBridge?")) {
      quit_app();
    }
    return;
  }
  // Hiding does not touch the server, which keeps running in the background.
  root_->hide();
  tray_->notify_minimized();
}

void OrvantisGUI::quit_app() {
  log::info("Exiting app completely...");
  // The server is stopped here because _Exit below skips every destructor, including this
  // object's.
  if (auto server = state_->bridge_server()) server->stop();
  tray_->hide_icon();
  // Every record is in the file already; the console gets a moment to catch up.
  log::flush(std::chrono::milliseconds(500));
  // Flushes all C output streams before _Exit, which does not guarantee a flush.
  std::fflush(nullptr);
  // Ends the process with status 0 and does not return, matching the [[noreturn]] declaration.
  std::_Exit(0);
}

// ---- the parts, for whoever looks at the window ----

const QPixmap& OrvantisGUI::qr_photo() const { return pairing_->qr_photo(); }
// Null-checked, because tray_ is set only in setup_tray.
QSystemTrayIcon* OrvantisGUI::tray_icon() const { return tray_ ? tray_->icon() : nullptr; }
// Null before any settings window is opened, and again after the latest one is destroyed.
QLineEdit* OrvantisGUI::port_entry_settings() const { return settings_ ? settings_->port_entry() : nullptr; }
QLineEdit* OrvantisGUI::pwd_entry_settings() const { return settings_ ? settings_->password_entry() : nullptr; }
// These forward to parts created in setup_ui, so they are valid only once the constructor has run.
StatusDot* OrvantisGUI::status_dot() const { return status_card_->status_dot(); }
QLabel* OrvantisGUI::status_lbl() const { return status_card_->status_lbl(); }
QLabel* OrvantisGUI::device_lbl() const { return status_card_->device_lbl(); }
QLabel* OrvantisGUI::code_lbl() const { return pairing_->code_lbl(); }
QLabel* OrvantisGUI::qr_lbl() const { return pairing_->qr_lbl(); }
QPushButton* OrvantisGUI::btn_copy() const { return pairing_->btn_copy(); }
QPushButton* OrvantisGUI::btn_regenerate() const { return pairing_->btn_regenerate(); }
QPushButton* OrvantisGUI::btn_toggle() const { return server_control_->btn_toggle(); }
QPushButton* OrvantisGUI::btn_settings() const { return server_control_->btn_settings(); }

}  // namespace kb::desktop
