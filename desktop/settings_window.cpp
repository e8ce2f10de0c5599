#include "desktop/settings_window.h"

#include "desktop/ui_style.h"
#include "desktop/update_check.h"
#include "service/resources.h"

#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace kb::desktop {
namespace {

constexpr int WINDOW_WIDTH = 420;
constexpr int WINDOW_HEIGHT = 510;
constexpr const char* UPDATE_BUTTON_ACTIVE = "#4F46E5";

// Adds `widget` with outer margins: `side` left and right, then top and bottom.
void add_spaced(QVBoxLayout* layout, QWidget* widget, int side, int top, int bottom,
                Qt::Alignment alignment = {}) {
  auto* box = new QVBoxLayout;
  box->setContentsMargins(side, top, side, bottom);
  box->setSpacing(0);
  box->addWidget(widget, 0, alignment);
  layout->addLayout(box);
}

QVBoxLayout* stack(QWidget* owner) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

// `look` picks the label's colours in the window's style sheet.
QLabel* make_label(const QString& text, const QFont& font, const char* look, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setProperty("look", look);
  return label;
}

QFrame* make_card(QWidget* parent) {
  auto* card = new QFrame(parent);
  card->setObjectName("card");
  return card;
}

// The whole window's look in one style sheet, set before any child exists:
// style sheets of their own on the entries would not reliably carry the
// password character (Qt's own is a dot). The entries' ring is their border,
// border_color normally and accent_color while focused.
QString window_style(const Palette& p) {
  return QString(
             "QWidget#settings_window { background: %1; }"
             "QFrame#card { background: %2; border: 1px solid %3; }"
             "QLabel[look=\"title\"] { color: %5; background: %1; }"
             "QLabel[look=\"caption\"] { color: %5; background: %2; }"
             "QLabel[look=\"heading\"] { color: %4; background: %2; }"
             "QLabel[look=\"about\"] { color: %6; background: %2; }"
             "QLineEdit { color: %5; background: %1; border: 1px solid %3; border-radius: 0; padding: 2px;"
             " selection-background-color: %4; selection-color: %5; lineedit-password-character: 42; }"
             "QLineEdit:focus { border: 1px solid %4; }"
             "QLineEdit:disabled { color: %6; }"
             "QPushButton#btn_check_updates { color: %5; background: %4; border: none; padding: 6px 0; }"
             "QPushButton#btn_check_updates:hover, QPushButton#btn_check_updates:pressed"
             " { color: %5; background: %7; }")
      .arg(p.bg_dark, p.bg_card, p.border_color, p.accent_color, p.fg_white, p.fg_slate, UPDATE_BUTTON_ACTIVE);
}

// Keeps the entry and the observable text equal: each edit writes the text,
// and a write from elsewhere shows in the entry.
void bind(QLineEdit* entry, ObservableText& var) {
  QObject::connect(entry, &QLineEdit::textChanged, entry, [&var](const QString& text) {
    std::string value = text.toStdString();
    if (value != var.get()) var.set(std::move(value));
  });
  // Observers cannot be removed, so this one outlives a closed window and
  // then does nothing.
  var.observe([entry = QPointer<QLineEdit>(entry), &var] {
    if (!entry) return;
    const QString value = QString::fromStdString(var.get());
    if (entry->text() != value) entry->setText(value);
  });
}

QLineEdit* make_entry(ObservableText& var, bool masked, QWidget* parent) {
  auto* entry = new QLineEdit(QString::fromStdString(var.get()), parent);
  entry->setFont(ui_font(11, false));
  entry->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  if (masked) entry->setEchoMode(QLineEdit::Password);
  bind(entry, var);
  return entry;
}

QPushButton* make_update_button(QWidget* parent) {
  auto* button = new QPushButton("Check for Updates", parent);
  button->setObjectName("btn_check_updates");
  button->setFont(ui_font(10, true));
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// The window icon when the file is there; anything going wrong leaves the
// default icon without a word.
void set_window_icon(QWidget* window) {
  try {
    const std::string path = get_resource_path("Logo.ico");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return;
    const QIcon icon(QString::fromStdString(path));
    if (!icon.isNull()) window->setWindowIcon(icon);
  } catch (...) {
  }
}

}  // namespace

SettingsEntries open_settings_window(QWidget* main_window, const Palette& palette, ObservableText& port_var,
                                     ObservableText& password_var, bool entries_enabled,
                                     std::function<void()> check_updates) {
  // A dialog-type window, so the window manager is told it belongs to the
  // main window (WM_TRANSIENT_FOR) and keeps it above.
  auto* window = new QWidget(main_window, Qt::Dialog);
  window->setObjectName("settings_window");
  window->setAttribute(Qt::WA_DeleteOnClose);
  // Modal to the main window's family only: an application-modal window would
  // also block the tray menu, whose "Toggle Server" must keep working.
  window->setWindowModality(Qt::WindowModal);
  window->setWindowTitle("Settings");
  window->setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);
  window->setAttribute(Qt::WA_StyledBackground);
  window->setStyleSheet(window_style(palette));
  set_window_icon(window);

  auto* layout = stack(window);
  add_spaced(layout, make_label("Settings", ui_font(16, true), "title", window), 24, 16, 8, Qt::AlignLeft);

  QFrame* settings_card = make_card(window);
  auto* settings = stack(settings_card);
  add_spaced(settings, make_label("Server Bind Port:", ui_font(10, true), "caption", settings_card), 16, 12, 4,
             Qt::AlignLeft);
  QLineEdit* port_entry = make_entry(port_var, false, settings_card);
  port_entry->setObjectName("port_entry_settings");
  add_spaced(settings, port_entry, 16, 0, 12);
  add_spaced(settings, make_label("Admin Password (Optional):", ui_font(10, true), "caption", settings_card), 16, 4,
             4, Qt::AlignLeft);
  QLineEdit* pwd_entry = make_entry(password_var, true, settings_card);
  pwd_entry->setObjectName("pwd_entry_settings");
  add_spaced(settings, pwd_entry, 16, 0, 16);
  add_spaced(layout, settings_card, 24, 8, 8);

  QFrame* about_card = make_card(window);
  auto* about = stack(about_card);
  add_spaced(about, make_label("About KelvoroBridge", ui_font(10, true), "heading", about_card), 16, 12, 4,
             Qt::AlignLeft);
  add_spaced(about,
             make_label(QString("Version: %1\nSecure Wi-Fi remote input bridge.\nDesigned for low latency control.")
                            .arg(CURRENT_VERSION),
                        ui_font(9, false), "about", about_card),
             16, 0, 12, Qt::AlignLeft);
  add_spaced(layout, about_card, 24, 8, 8);

  QPushButton* update_button = make_update_button(window);
  QObject::connect(update_button, &QPushButton::clicked, window, [check = std::move(check_updates)] {
    if (check) check();
  });
  add_spaced(layout, update_button, 24, 16, 8);
  layout->addStretch();

  port_entry->setEnabled(entries_enabled);
  pwd_entry->setEnabled(entries_enabled);

  window->show();
  window->raise();
  window->activateWindow();
  return {port_entry, pwd_entry};
}

}  // namespace kb::desktop
