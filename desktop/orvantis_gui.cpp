// OrvantisGUI: construction, the main window's layout and the status dot.
#include "desktop/orvantis_gui.h"

#include "desktop/settings_window.h"
#include "desktop/ui_style.h"
#include "desktop/update_check.h"
#include "service/bridge_server.h"
#include "service/bridge_state.h"
#include "service/constants.h"
#include "service/credentials.h"
#include "service/logging.h"
#include "service/resources.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QFrame>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSystemTrayIcon>

#include <filesystem>
#include <stdexcept>

namespace kb::desktop {
namespace {

// Places `widget` in `layout` with outer margins (left, right, top, bottom),
// the way the layout table gives them.
void place(QBoxLayout* layout, QWidget* widget, int left, int right, int top, int bottom,
           Qt::Alignment align = {}, int stretch = 0, int index = -1) {
  auto* box = new QVBoxLayout;
  box->setContentsMargins(left, top, right, bottom);
  box->setSpacing(0);
  box->addWidget(widget, stretch, align);
  layout->insertLayout(index, box, stretch);
}

QVBoxLayout* vertical(QWidget* parent) {
  auto* layout = new QVBoxLayout(parent);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

QLabel* label(QWidget* parent, const char* text, int points, bool bold, const char* fg, const char* bg) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  l->setFont(ui_font(points, bold));
  set_label_colors(l, fg, bg);
  return l;
}

}  // namespace

// ---- StatusDot ----

StatusDot::StatusDot(QColor background, QWidget* parent) : QWidget(parent), background_(background) {
  setFixedSize(12, 12);
  setFocusPolicy(Qt::NoFocus);
}

void StatusDot::set_color(QColor color) {
  color_ = color;
  update();
}

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), background_);
  if (!color_.isValid()) return;
  p.setPen(Qt::NoPen);
  p.setBrush(color_);
  p.drawEllipse(QRectF(2, 2, 8, 8));
}

// ---- OrvantisGUI ----

std::string local_ip() {
  try {
    return get_local_ip();
  } catch (const std::exception& e) {
    log::error(std::string("Could not find the local IP address: ") + e.what());
    return "127.0.0.1";
  }
}

void OrvantisGUI::guarded(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    log::error(std::string("Unexpected failure in the window: ") + e.what());
  } catch (...) {
    log::error("Unexpected failure in the window");
  }
}

OrvantisGUI::OrvantisGUI(QWidget* root_window) : root(root_window), port_var(std::to_string(DEFAULT_PORT)) {
  root->setWindowTitle(QStringLiteral("KelvoroBridge"));
  root->setFixedSize(420, 720);
  load_window_icon();
  state::set_shared_secret(load_or_generate_secret());
  is_running = false;
  connected_device = "None";
  // The title bar's close button hides the window; it never ends the program.
  root->installEventFilter(this);
  QPalette pal = root->palette();
  pal.setColor(QPalette::Window, QColor(bg_dark));
  root->setPalette(pal);
  root->setAutoFillBackground(true);
  setup_ui();
  setup_tray();
  port_var.observe([this] { update_pairing_display(); });
  password_var.observe([this] { update_pairing_display(); });
  update_pairing_display();
  root->show();
}

OrvantisGUI::~OrvantisGUI() {
  ui_post_->close();
  root->removeEventFilter(this);
  if (auto server = state::bridge_server()) {
    server->stop();
    state::set_bridge_server(nullptr);
  }
  if (tray_icon) tray_icon->hide();
}

void OrvantisGUI::load_window_icon() {
  const std::string path = get_resource_path("Logo.ico");
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  try {
    QImageReader reader(QString::fromStdString(path));
    if (reader.read().isNull()) throw std::runtime_error(reader.errorString().toStdString() + ": " + path);
    root->setWindowIcon(QIcon(QString::fromStdString(path)));
  } catch (const std::exception& e) {
    log::error(std::string("Failed to load window icon: ") + e.what());
  }
}

bool OrvantisGUI::eventFilter(QObject* watched, QEvent* event) {
  if (watched == root && event->type() == QEvent::Close) {
    event->ignore();
    hide_window();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void OrvantisGUI::setup_ui() {
  QVBoxLayout* main = vertical(root);

  // 1 Header.
  auto* header = new QFrame(root);
  style_frame(header, bg_dark);
  QVBoxLayout* header_box = vertical(header);
  place(header_box, label(header, "KelvoroBridge", 18, true, fg_white, bg_dark), 0, 0, 0, 0, Qt::AlignLeft);
  place(header_box, label(header, "Control and connect securely to your PC", 10, false, fg_slate, bg_dark), 0, 0,
        2, 0, Qt::AlignLeft);
  place(main, header, 24, 24, 16, 8);

  // 2 Divider.
  auto* divider = new QFrame(root);
  divider->setFixedHeight(1);
  style_frame(divider, border_color);
  place(main, divider, 24, 24, 4, 4);

  // 3 Status card.
  status_card = new QFrame(root);
  status_card->setObjectName(QStringLiteral("status_card"));
  style_frame(status_card, bg_card, border_color);
  QVBoxLayout* status_box = vertical(status_card);
  status_indicator = new QFrame(status_card);
  status_indicator->setObjectName(QStringLiteral("status_indicator"));
  style_frame(status_indicator, bg_card);
  auto* row = new QHBoxLayout(status_indicator);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  status_dot = new StatusDot(QColor(bg_card), status_indicator);
  draw_status_dot(status_red);
  row->addWidget(status_dot);
  status_lbl = label(status_indicator, "Status: Stopped", 10, true, fg_slate, bg_card);
  row->addSpacing(8);
  row->addWidget(status_lbl);
  row->addSpacing(8);
  row->addStretch(1);
  place(status_box, status_indicator, 16, 16, 12, 4);
  device_lbl = label(status_card, "Device Connected: None", 10, true, fg_slate, bg_card);
  device_lbl->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  place(status_box, device_lbl, 16, 16, 4, 12);
  place(main, status_card, 24, 24, 8, 8);

  // 4 Button row, docked to the bottom edge.
  auto* buttons = new QFrame(root);
  style_frame(buttons, bg_dark);
  auto* button_box = new QHBoxLayout(buttons);
  button_box->setContentsMargins(0, 0, 0, 0);
  button_box->setSpacing(0);
  btn_toggle = new QPushButton(QStringLiteral("Start Bridge Server"), buttons);
  btn_toggle->setFont(ui_font(11, true));
  set_toggle_look(accent_color, "#BE185D");
  connect(btn_toggle, &QPushButton::clicked, this, [this] { guarded([this] { toggle_server(); }); });
  button_box->addWidget(btn_toggle, 1);
  button_box->addSpacing(8 + 8);
  btn_settings = new QPushButton(QString::fromUtf8("Settings \u2699"), buttons);
  btn_settings->setFont(ui_font(11, true));
  style_flat_button(btn_settings, "#334155", "#475569", fg_white, fg_slate);
  connect(btn_settings, &QPushButton::clicked, this, [this] { guarded([this] { open_settings(); }); });
  button_box->addWidget(btn_settings, 0);
  place(main, buttons, 24, 24, 8, 20);

  // 5 Main card: the height left between the status card and the button row.
  card = new QFrame(root);
  card->setObjectName(QStringLiteral("card"));
  style_frame(card, bg_card, border_color);
  QVBoxLayout* card_box = vertical(card);
  place(main, card, 24, 24, 8, 8, {}, 1, main->count() - 1);

  // 5.1 Code container.
  code_container = new QFrame(card);
  code_container->setObjectName(QStringLiteral("code_container"));
  style_frame(code_container, bg_dark, border_color);
  QVBoxLayout* code_box = vertical(code_container);
  place(code_box, label(code_container, "PAIRING PIN / PASSWORD", 8, true, fg_slate, bg_dark), 16, 16, 8, 2,
        Qt::AlignLeft);
  code_lbl = label(code_container, "Start server to show pairing code", 16, true, "#64748B", bg_dark);
  code_lbl->setAlignment(Qt::AlignCenter);
  // The placeholder is wider than the container at this size: it wraps.
  code_lbl->setWordWrap(true);
  place(code_box, code_lbl, 16, 16, 2, 2);
  // No font or text colour of its own: the error text keeps the toolkit's.
  qr_lbl = new QLabel(code_container);
  qr_lbl->setAlignment(Qt::AlignCenter);
  qr_lbl->setStyleSheet(QStringLiteral("QLabel { background-color: %1; }").arg(QLatin1String(bg_dark)));
  place(code_box, qr_lbl, 0, 0, 4, 4, Qt::AlignHCenter);
  btn_copy = new QPushButton(QStringLiteral("Copy PIN / Password"), code_container);
  btn_copy->setFont(ui_font(9, true));
  style_flat_button(btn_copy, "#334155", "#475569", fg_white, fg_slate);
  btn_copy->setEnabled(false);
  connect(btn_copy, &QPushButton::clicked, this, [this] { guarded([this] { copy_pairing_code(); }); });
  place(code_box, btn_copy, 16, 16, 4, 4);
  btn_regenerate = new QPushButton(QStringLiteral("Regenerate PIN"), code_container);
  btn_regenerate->setFont(ui_font(9, true));
  style_flat_button(btn_regenerate, "#334155", "#475569", fg_white, fg_slate);
  connect(btn_regenerate, &QPushButton::clicked, this, [this] { guarded([this] { regenerate_pin(); }); });
  place(code_box, btn_regenerate, 16, 16, 4, 8);
  place(card_box, code_container, 20, 20, 16, 12);
  card_box->addStretch(1);
}

void OrvantisGUI::draw_status_dot(const char* color) { status_dot->set_color(QColor(color)); }

void OrvantisGUI::set_toggle_look(const char* background, const char* active) {
  style_flat_button(btn_toggle, background, active, fg_white, fg_slate);
}

void OrvantisGUI::open_settings() {
  const SettingsEntries entries = open_settings_window(root, palette, port_var, password_var, !is_running,
                                                       [this] { kb::desktop::check_for_updates(root, palette); });
  port_entry_settings = entries.port;
  pwd_entry_settings = entries.password;
}

}  // namespace kb::desktop
