#include "desktop/settings_window.h"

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

QFont ui_font(int points, bool bold = false) {
  QFont font("Segoe UI", points);
  font.setBold(bold);
  return font;
}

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

QLabel* make_label(const QString& text, const QFont& font, const char* fg, const char* bg, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setStyleSheet(QString("QLabel { color: %1; background: %2; }").arg(fg, bg));
  return label;
}

QFrame* make_card(const Palette& palette, QWidget* parent) {
  auto* card = new QFrame(parent);
  card->setObjectName("card");
  card->setStyleSheet(
      QString("QFrame#card { background: %1; border: 1px solid %2; }").arg(palette.bg_card, palette.border_color));
  return card;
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

QLineEdit* make_entry(const Palette& palette, ObservableText& var, bool masked, QWidget* parent) {
  auto* entry = new QLineEdit(QString::fromStdString(var.get()), parent);
  entry->setFont(ui_font(11));
  entry->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The ring is the border: border_color, accent_color while focused. The
  // password character is set here because Qt's own is a dot.
  entry->setStyleSheet(QString("QLineEdit { color: %1; background: %2; border: 1px solid %3; border-radius: 0;"
                               " padding: 2px; selection-background-color: %4; selection-color: %1;"
                               " lineedit-password-character: 42; }"
                               "QLineEdit:focus { border: 1px solid %4; }"
                               "QLineEdit:disabled { color: %5; }")
                           .arg(palette.fg_white, palette.bg_dark, palette.border_color, palette.accent_color,
                                palette.fg_slate));
  if (masked) entry->setEchoMode(QLineEdit::Password);
  bind(entry, var);
  return entry;
}

QPushButton* make_update_button(const Palette& palette, QWidget* parent) {
  auto* button = new QPushButton("Check for Updates", parent);
  button->setObjectName("btn_check_updates");
  button->setFont(ui_font(10, true));
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: none; padding: 6px 0; }"
                                "QPushButton:hover, QPushButton:pressed { color: %1; background: %3; }")
                            .arg(palette.fg_white, palette.accent_color, UPDATE_BUTTON_ACTIVE));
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
  auto* window = new QWidget(main_window, Qt::Window);
  window->setObjectName("settings_window");
  window->setAttribute(Qt::WA_DeleteOnClose);
  // Modal to the main window's family only: an application-modal window would
  // also block the tray menu, whose "Toggle Server" must keep working.
  window->setWindowModality(Qt::WindowModal);
  window->setWindowTitle("Settings");
  window->setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);
  window->setAttribute(Qt::WA_StyledBackground);
  window->setStyleSheet(QString("QWidget#settings_window { background: %1; }").arg(palette.bg_dark));
  set_window_icon(window);

  auto* layout = stack(window);
  add_spaced(layout, make_label("Settings", ui_font(16, true), palette.fg_white, palette.bg_dark, window), 24, 16, 8,
             Qt::AlignLeft);

  QFrame* settings_card = make_card(palette, window);
  auto* settings = stack(settings_card);
  add_spaced(settings,
             make_label("Server Bind Port:", ui_font(10, true), palette.fg_white, palette.bg_card, settings_card), 16,
             12, 4, Qt::AlignLeft);
  QLineEdit* port_entry = make_entry(palette, port_var, false, settings_card);
  port_entry->setObjectName("port_entry_settings");
  add_spaced(settings, port_entry, 16, 0, 12);
  add_spaced(settings,
             make_label("Admin Password (Optional):", ui_font(10, true), palette.fg_white, palette.bg_card,
                        settings_card),
             16, 4, 4, Qt::AlignLeft);
  QLineEdit* pwd_entry = make_entry(palette, password_var, true, settings_card);
  pwd_entry->setObjectName("pwd_entry_settings");
  add_spaced(settings, pwd_entry, 16, 0, 16);
  add_spaced(layout, settings_card, 24, 8, 8);

  QFrame* about_card = make_card(palette, window);
  auto* about = stack(about_card);
  add_spaced(about,
             make_label("About KelvoroBridge", ui_font(10, true), palette.accent_color, palette.bg_card, about_card),
             16, 12, 4, Qt::AlignLeft);
  add_spaced(about,
             make_label(QString("Version: %1\nSecure Wi-Fi remote input bridge.\nDesigned for low latency control.")
                            .arg(CURRENT_VERSION),
                        ui_font(9), palette.fg_slate, palette.bg_card, about_card),
             16, 0, 12, Qt::AlignLeft);
  add_spaced(layout, about_card, 24, 8, 8);

  QPushButton* update_button = make_update_button(palette, window);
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
