// The Qt main window: layout, drawing the controller's state, the tray icon,
// the settings window and the update popup.
#include "desktop/qt/main_window.h"

#include "desktop/core/metrics.h"
#include "desktop/core/pictures.h"
#include "desktop/core/texts.h"
#include "desktop/core/window_icon.h"
#include "desktop/qt/qt_seam.h"
#include "desktop/qt/settings_window.h"
#include "desktop/qt/status_dot.h"
#include "desktop/qt/lanczos.h"
#include "desktop/qt/update_popup.h"
#include "desktop/qt/ui_style.h"
#include "service/logging.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QFrame>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QSystemTrayIcon>

#include <string>
#include <utility>

namespace kb::desktop::qt {
namespace {

using namespace std::string_literals;

QString q(const std::string& s) { return QString::fromStdString(s); }

// The frames' look. Every rule names the widgets it is for, so it does not
// spread into the message boxes and the settings window that belong to the
// window; labels and buttons get their colours from the state, each on its
// own.
QString main_window_style(const Palette& p) {
  return QString("QWidget#main_window { background: %1; }"
                 "QFrame#status_card, QFrame#card { background: %2; border: 1px solid %3; }"
                 "QFrame#code_container { background: %1; border: 1px solid %3; }"
                 "QFrame#divider { background: %3; border: none; }"
                 "QFrame#status_indicator { background: %2; border: none; }")
      .arg(p.bg_dark, p.bg_card, p.border_color);
}

QLabel* text_label(const char* text, metrics::Font font, const char* color, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setFont(ui_font(font));
  label->setStyleSheet(QString("color: %1; border: none;").arg(QLatin1String(color)));
  return label;
}

// A font of 0 points: the toolkit's own.
QLabel* named_label(const char* name, metrics::Font font, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  if (font.points > 0) label->setFont(ui_font(font));
  return label;
}

QPushButton* flat_button(const char* name, metrics::Font font, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setFont(ui_font(font));
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

void draw_label(QLabel* label, const LabelLook& look, const LabelLook& before, bool first) {
  if (first || look.text != before.text) label->setText(q(look.text));
  if (first || look.color != before.color) {
    label->setStyleSheet(look.color.empty() ? QString("border: none;")
                                            : QString("color: %1; border: none;").arg(q(look.color)));
  }
}

void draw_button(QPushButton* button, const ButtonLook& look, const ButtonLook& before, const char* disabled_text,
                 const char* text_color, bool first) {
  if (first || look.text != before.text) button->setText(q(look.text));
  if (first || look.background != before.background || look.active != before.active) {
    button->setStyleSheet(QString("QPushButton { background: %1; color: %3; border: none; padding: 6px 11px; }"
                                  "QPushButton:hover, QPushButton:pressed { background: %2; }"
                                  "QPushButton:disabled { color: %4; }")
                              .arg(q(look.background), q(look.active), QLatin1String(text_color),
                                   QLatin1String(disabled_text)));
  }
  if (first || look.enabled != before.enabled) button->setEnabled(look.enabled);
}

QPixmap pixmap_of(const Picture& picture) { return QPixmap::fromImage(to_qimage(picture)); }

void draw_qr(QLabel* label, const QrLook& look, const QrLook& before, bool first) {
  if (!first && look.picture == before.picture && look.text == before.text) return;
  if (look.picture) {
    label->setText(QString());
    label->setPixmap(pixmap_of(*look.picture));
  } else {
    label->setPixmap(QPixmap());
    label->setText(q(look.text));
  }
}

}  // namespace

MainWindow::MainWindow(QtSeam& seam, BridgeBackend& backend, UpdateSiteSource update_site) : seam_(seam) {
  seam_.set_main_window(this);
  setWindowTitle(QString::fromUtf8(text::WINDOW_TITLE));
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  const metrics::Size size = metrics::main_window_size({work.width(), work.height()}, 96);  // Qt's pixels are logical
  setFixedSize(size.width, size.height);
  load_window_icon();
  setObjectName(QStringLiteral("main_window"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(main_window_style(palette_));
  setup_ui();
  setup_tray();
  // The settings entries write the fields through these two; a write the
  // controller makes comes back through render().
  connect(&port_var_, &TextVar::changed, this, [this](const QString& value) {
    if (!rendering_ && gui_) gui_->set_port_text(value.toStdString());
  });
  connect(&password_var_, &TextVar::changed, this, [this](const QString& value) {
    if (!rendering_ && gui_) gui_->set_password_text(value.toStdString());
  });
  gui_ = std::make_unique<OrvantisGUI>(*this, seam_, backend, std::move(update_site));
  show();
}

MainWindow::~MainWindow() {
  gui_.reset();
  if (tray_icon_) tray_icon_->hide();
}

void MainWindow::load_window_icon() {
  const std::string path = window_icon_file();
  if (path.empty()) return;
  QImageReader reader(q(path));
  if (reader.read().isNull()) {
    report_window_icon_failure(reader.errorString().toStdString() + ": " + path);
    return;
  }
  setWindowIcon(QIcon(q(path)));
}

void MainWindow::setup_ui() {
  QWidget* header = make_header();
  // 2 Divider.
  auto* divider = new QFrame(this);
  divider->setObjectName(QStringLiteral("divider"));
  divider->setFixedHeight(1);
  QWidget* status_card = make_status_card();
  // The button row before the card: the focus moves in this order.
  QWidget* button_row = make_button_row();
  QWidget* card = make_main_card();

  // Side margins 24 throughout. Vertical gaps are the bottom margin above
  // plus the top margin below: header 16/8, divider 4/4, status card 8/8,
  // main card 8/8, button row 8/20 on the bottom edge. The main card takes
  // the height left.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(metrics::SIDE, metrics::TOP, metrics::SIDE, metrics::BOTTOM);
  layout->setSpacing(0);
  layout->addWidget(header);
  layout->addSpacing(8 + 4);
  layout->addWidget(divider);
  layout->addSpacing(4 + 8);
  layout->addWidget(status_card);
  layout->addSpacing(8 + 8);
  layout->addWidget(card, 1);
  layout->addSpacing(8 + 8);
  layout->addWidget(button_row);
}

// 1 Header: the title, and the description 2 pixels below it.
QWidget* MainWindow::make_header() {
  auto* header = new QWidget(this);
  auto* header_column = new QVBoxLayout(header);
  header_column->setContentsMargins(0, 0, 0, 0);
  header_column->setSpacing(2);
  header_column->addWidget(text_label(text::HEADING, metrics::TITLE_FONT, palette_.fg_white, header), 0,
                           Qt::AlignLeft);
  header_column->addWidget(text_label(text::DESCRIPTION, metrics::DESCRIPTION_FONT, palette_.fg_slate, header), 0,
                           Qt::AlignLeft);
  return header;
}

// 3 Status card: the row with the dot and the status, then the device.
QWidget* MainWindow::make_status_card() {
  auto* status_card = new QFrame(this);
  status_card->setObjectName(QStringLiteral("status_card"));
  auto* status_indicator = new QFrame(status_card);
  status_indicator->setObjectName(QStringLiteral("status_indicator"));
  status_dot_ = new StatusDot(QColor(palette_.bg_card), status_indicator);
  status_dot_->setObjectName(QStringLiteral("status_dot"));
  status_lbl_ = named_label("status_lbl", metrics::STATUS_FONT, status_indicator);
  device_lbl_ = named_label("device_lbl", metrics::STATUS_FONT, status_card);
  device_lbl_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The dot, 8 pixels, the text and 8 pixels on the left of the row.
  auto* row = new QHBoxLayout(status_indicator);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(status_dot_);
  row->addSpacing(8);
  row->addWidget(status_lbl_);
  row->addSpacing(8);
  row->addStretch(1);
  // Row: side 16, top 12, bottom 4; device label: side 16, top 4, bottom 12.
  auto* status_column = new QVBoxLayout(status_card);
  status_column->setContentsMargins(metrics::CARD_SIDE, 12, metrics::CARD_SIDE, 12);
  status_column->setSpacing(4 + 4);
  status_column->addWidget(status_indicator);
  status_column->addWidget(device_lbl_);
  return status_card;
}

// 4 Button row: the toggle stretching, its right margin 8 and the settings
// button's left margin 8.
QWidget* MainWindow::make_button_row() {
  auto* button_row = new QFrame(this);
  btn_toggle_ = flat_button("btn_toggle", metrics::TOGGLE_FONT, button_row);
  btn_settings_ = flat_button("btn_settings", metrics::TOGGLE_FONT, button_row);
  connect(btn_toggle_, &QPushButton::clicked, this, [this] { gui_->toggle_server(); });
  connect(btn_settings_, &QPushButton::clicked, this, [this] { gui_->open_settings(); });
  auto* buttons = new QHBoxLayout(button_row);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(8 + 8);
  buttons->addWidget(btn_toggle_, 1);
  buttons->addWidget(btn_settings_, 0);
  return button_row;
}

// 5 Main card with the pairing panel (the code container): side 20, top 16,
// bottom 12 in the card.
QWidget* MainWindow::make_main_card() {
  auto* card = new QFrame(this);
  card->setObjectName(QStringLiteral("card"));
  auto* panel = new QFrame(card);
  panel->setObjectName(QStringLiteral("code_container"));
  fill_pairing_panel(panel);
  auto* card_column = new QVBoxLayout(card);
  card_column->setContentsMargins(20, 16, 20, 12);
  card_column->setSpacing(0);
  card_column->addWidget(panel);
  card_column->addStretch(1);
  return card;
}

// The code, its QR code and the two buttons, then the browser's code below
// them: caption, picture, address.
void MainWindow::fill_pairing_panel(QFrame* panel) {
  auto* heading = text_label(text::CODE_HEADING, metrics::CODE_HEADING_FONT, palette_.fg_slate, panel);
  code_lbl_ = named_label("code_lbl", metrics::CODE_FONT, panel);
  code_lbl_->setAlignment(Qt::AlignCenter);
  // The placeholder is wider than the container at this size: it wraps.
  code_lbl_->setWordWrap(true);
  // No font or text colour of its own: the error text keeps the toolkit's.
  qr_lbl_ = named_label("qr_lbl", {}, panel);
  qr_lbl_->setAlignment(Qt::AlignCenter);
  btn_copy_ = flat_button("btn_copy", metrics::SMALL_BUTTON_FONT, panel);
  btn_regenerate_ = flat_button("btn_regenerate", metrics::SMALL_BUTTON_FONT, panel);
  connect(btn_copy_, &QPushButton::clicked, this, [this] { gui_->copy_pairing_code(); });
  connect(btn_regenerate_, &QPushButton::clicked, this, [this] { gui_->regenerate_pin(); });
  browser_caption_ = named_label("browser_caption", metrics::CAPTION_FONT, panel);
  browser_caption_->setAlignment(Qt::AlignCenter);
  browser_caption_->setWordWrap(true);
  browser_qr_lbl_ = named_label("browser_qr_lbl", {}, panel);
  browser_qr_lbl_->setAlignment(Qt::AlignCenter);
  browser_address_ = named_label("browser_address", metrics::CAPTION_FONT, panel);
  browser_address_->setAlignment(Qt::AlignCenter);
  browser_address_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  // Outer margins, side then top and bottom: heading 16, 8, 2; code 16, 2, 2;
  // QR (centred) 4, 4; copy 16, 4, 4; regenerate 16, 4, 8. Gaps add up.
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(metrics::CARD_SIDE, 8, metrics::CARD_SIDE, 8);
  column->setSpacing(0);
  column->addWidget(heading, 0, Qt::AlignLeft);
  column->addSpacing(2 + 2);
  column->addWidget(code_lbl_);
  column->addSpacing(2 + 4);
  column->addWidget(qr_lbl_, 0, Qt::AlignHCenter);
  column->addSpacing(4 + 4);
  column->addWidget(btn_copy_);
  column->addSpacing(4 + 4);
  column->addWidget(btn_regenerate_);
  column->addSpacing(8 + 2);
  column->addWidget(browser_caption_);
  column->addSpacing(2);
  column->addWidget(browser_qr_lbl_, 0, Qt::AlignHCenter);
  column->addSpacing(2);
  column->addWidget(browser_address_);
}

void MainWindow::setup_tray() {
  tray_menu_ = std::make_unique<QMenu>();
  for (const TrayMenuItem& item : tray_menu_items()) {
    QAction* action = tray_menu_->addAction(QString::fromUtf8(item.label));
    const TrayAction what = item.action;
    connect(action, &QAction::triggered, this, [this, what] { gui_->on_tray_action(what); });
    if (item.is_default) tray_menu_->setDefaultAction(action);
  }
  tray_icon_ = new QSystemTrayIcon(QIcon(QPixmap::fromImage(to_qimage(tray_picture(seam_)))),
                                   this);
  tray_icon_->setObjectName(QString::fromUtf8(text::TRAY_ID));
  tray_icon_->setContextMenu(tray_menu_.get());
  connect(tray_icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
      gui_->on_tray_action(TrayAction::show_gui);
    }
  });
  // Shown even without a tray: the icon docks once a tray appears.
  tray_icon_->show();
  if (!QSystemTrayIcon::isSystemTrayAvailable()) log::error("Failed to setup system tray: no system tray is available");
}

void MainWindow::render(const WindowState& state) {
  const bool first = shown_.status_dot.empty();
  status_dot_->set_color(QColor(q(state.status_dot)));
  draw_label(status_lbl_, state.status_lbl, shown_.status_lbl, first);
  draw_label(device_lbl_, state.device_lbl, shown_.device_lbl, first);
  draw_label(code_lbl_, state.code_lbl, shown_.code_lbl, first);
  draw_qr(qr_lbl_, state.qr_lbl, shown_.qr_lbl, first);
  const Palette& p = palette_;
  draw_button(btn_copy_, state.btn_copy, shown_.btn_copy, p.fg_slate, p.fg_white, first);
  draw_button(btn_regenerate_, state.btn_regenerate, shown_.btn_regenerate, p.fg_slate, p.fg_white, first);
  draw_button(btn_toggle_, state.btn_toggle, shown_.btn_toggle, p.fg_slate, p.fg_white, first);
  draw_button(btn_settings_, state.btn_settings, shown_.btn_settings, p.fg_slate, p.fg_white, first);
  draw_label(browser_caption_, state.browser_caption, shown_.browser_caption, first);
  draw_qr(browser_qr_lbl_, state.browser_qr, shown_.browser_qr, first);
  draw_label(browser_address_, state.browser_address, shown_.browser_address, first);
  browser_qr_lbl_->setToolTip(q(state.browser_url));
  if (tray_icon_) tray_icon_->setToolTip(q(state.tray_title));
  if (settings_) settings_->set_entries_enabled(state.settings_entries_enabled);
  rendering_ = true;
  if (port_var_.get() != state.port_text) port_var_.set(state.port_text);
  if (password_var_.get() != state.password_text) password_var_.set(state.password_text);
  rendering_ = false;
  shown_ = state;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  gui_->hide_window();
}

void MainWindow::show_window() {
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::withdraw_window() { hide(); }

bool MainWindow::tray_docked() const { return tray_icon_ && QSystemTrayIcon::isSystemTrayAvailable(); }

void MainWindow::show_tray_notification(const std::string& title, const std::string& message) {
  if (tray_icon_) tray_icon_->showMessage(q(title), q(message));
}

void MainWindow::remove_tray_icon() {
  if (tray_icon_) tray_icon_->hide();
}

void MainWindow::open_settings_window() {
  auto* window = new SettingsWindow(this, palette_, port_var_, password_var_, shown_.settings_entries_enabled);
  connect(window, &SettingsWindow::check_requested, this, [this] { gui_->check_for_updates(); });
  settings_ = window;
  window->show();
  window->raise();
  window->activateWindow();
}

void MainWindow::show_update_popup(const std::string& title, const std::string& message) {
  popup_ = open_update_popup(this, palette_, title, message);
}

void MainWindow::close_update_popup() {
  if (popup_) popup_->close();
}

void MainWindow::quit() {
  // exit(), not quit(): quit() first closes the windows, which would only
  // hide the main window to the tray.
  QCoreApplication::exit(0);
}

}  // namespace kb::desktop::qt
