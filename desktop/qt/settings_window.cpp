#include "desktop/qt/settings_window.h"

#include "desktop/core/metrics.h"
#include "desktop/core/texts.h"
#include "desktop/qt/ui_style.h"

#include <QBoxLayout>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <string>

namespace kb::desktop::qt {
namespace {

// The whole window's look, set before any child exists: style sheets of
// their own on the entries would not reliably carry the password character
// (Qt's own is a dot). The entries' ring is their border, border_color
// normally and accent_color while focused.
QString window_style(const Palette& p) {
  return QString(
             "QWidget#settings_window { background: %1; }"
             "QFrame#settings_card, QFrame#about_card { background: %2; border: 1px solid %3; }"
             "QLabel[look=\"white\"] { color: %5; }"
             "QLabel[look=\"accent\"] { color: %4; }"
             "QLabel[look=\"slate\"] { color: %6; }"
             "QLineEdit { color: %5; background: %1; border: 1px solid %3; border-radius: 0; padding: 2px;"
             " selection-background-color: %4; selection-color: %5; lineedit-password-character: %8; }"
             "QLineEdit:focus { border: 1px solid %4; }"
             "QLineEdit:disabled { color: %6; }"
             "QPushButton#btn_check_updates { color: %5; background: %4; border: none; padding: 6px 0; }"
             "QPushButton#btn_check_updates:hover, QPushButton#btn_check_updates:pressed"
             " { color: %5; background: %7; }")
      .arg(p.bg_dark, p.bg_card, p.border_color, p.accent_color, p.fg_white, p.fg_slate, p.indigo_active)
      .arg(int(text::PASSWORD_MASK));
}

QLabel* make_label(const std::string& text, const QFont& font, const char* look, QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setFont(font);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  set_look(label, look);
  return label;
}

// Keeps the entry and the field equal: each edit writes the field, and a
// write from elsewhere shows in the entry. The connections go with the entry.
QLineEdit* make_entry(TextVar& var, bool masked, QWidget* parent) {
  auto* entry = new QLineEdit(QString::fromStdString(var.get()), parent);
  entry->setFont(ui_font(metrics::ENTRY_FONT));
  entry->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  if (masked) entry->setEchoMode(QLineEdit::Password);
  QObject::connect(entry, &QLineEdit::textChanged, &var, [&var](const QString& text) {
    std::string value = text.toStdString();
    if (value != var.get()) var.set(std::move(value));
  });
  QObject::connect(&var, &TextVar::changed, entry, [entry](const QString& value) {
    if (entry->text() != value) entry->setText(value);
  });
  return entry;
}

}  // namespace

SettingsWindow::SettingsWindow(QWidget* main_window, const Palette& palette, TextVar& port_var,
                               TextVar& password_var, bool entries_enabled)
    // A dialog-type window, so the window manager is told it belongs to the
    // main window (WM_TRANSIENT_FOR) and keeps it above.
    : QWidget(main_window, Qt::Dialog) {
  setObjectName(QStringLiteral("settings_window"));
  setAttribute(Qt::WA_DeleteOnClose);
  // Modal to the main window's family only: an application-modal window would
  // also block the tray menu, whose "Toggle Server" must keep working.
  setWindowModality(Qt::WindowModal);
  setWindowTitle(QString::fromUtf8(text::SETTINGS_TITLE));
  setFixedSize(metrics::SETTINGS_WINDOW.width, metrics::SETTINGS_WINDOW.height);
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(window_style(palette));
  // The main window's icon.
  setWindowIcon(main_window->windowIcon());

  QFrame* settings_card = make_settings_card(port_var, password_var);
  QFrame* about_card = make_about_card();
  auto* update_button = new QPushButton(QString::fromUtf8(text::CHECK_UPDATES), this);
  update_button->setObjectName(QStringLiteral("btn_check_updates"));
  update_button->setFont(ui_font(metrics::UPDATE_BUTTON_FONT));
  update_button->setCursor(Qt::PointingHandCursor);
  connect(update_button, &QPushButton::clicked, this, &SettingsWindow::check_requested);

  // Title: side 24, top 16, bottom 8; cards: side 24, top 8, bottom 8;
  // update button: side 24, top 16, bottom 8.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 16, 24, 8);
  layout->setSpacing(0);
  layout->addWidget(make_label(text::SETTINGS_TITLE, ui_font(metrics::SETTINGS_TITLE_FONT), "white", this), 0,
                    Qt::AlignLeft);
  layout->addSpacing(8 + 8);
  layout->addWidget(settings_card);
  layout->addSpacing(8 + 8);
  layout->addWidget(about_card);
  layout->addSpacing(8 + 16);
  layout->addWidget(update_button);
  layout->addStretch();

  set_entries_enabled(entries_enabled);
}

// The port and password entries under their captions.
QFrame* SettingsWindow::make_settings_card(TextVar& port_var, TextVar& password_var) {
  auto* settings_card = new QFrame(this);
  settings_card->setObjectName(QStringLiteral("settings_card"));
  port_entry_ = make_entry(port_var, false, settings_card);
  port_entry_->setObjectName(QStringLiteral("port_entry_settings"));
  password_entry_ = make_entry(password_var, true, settings_card);
  password_entry_->setObjectName(QStringLiteral("pwd_entry_settings"));
  // Captions: side 16, top 12 / 4, bottom 4; entries: side 16, top 0, bottom 12 / 16.
  auto* settings = new QVBoxLayout(settings_card);
  settings->setContentsMargins(16, 12, 16, 16);
  settings->setSpacing(0);
  const QFont caption = ui_font(metrics::SETTINGS_CAPTION_FONT);
  settings->addWidget(make_label(text::PORT_CAPTION, caption, "white", settings_card), 0, Qt::AlignLeft);
  settings->addSpacing(4 + 0);
  settings->addWidget(port_entry_);
  settings->addSpacing(12 + 4);
  settings->addWidget(make_label(text::PASSWORD_CAPTION, caption, "white", settings_card), 0, Qt::AlignLeft);
  settings->addSpacing(4 + 0);
  settings->addWidget(password_entry_);
  return settings_card;
}

// The about card: its heading and the version.
QFrame* SettingsWindow::make_about_card() {
  auto* about_card = new QFrame(this);
  about_card->setObjectName(QStringLiteral("about_card"));
  // Heading: side 16, top 12, bottom 4; text: side 16, top 0, bottom 12.
  auto* about = new QVBoxLayout(about_card);
  about->setContentsMargins(16, 12, 16, 12);
  about->setSpacing(4 + 0);
  about->addWidget(make_label(text::ABOUT_HEADING, ui_font(metrics::SETTINGS_CAPTION_FONT), "accent", about_card),
                   0, Qt::AlignLeft);
  about->addWidget(make_label(text::about_text(), ui_font(metrics::ABOUT_FONT), "slate", about_card), 0,
                   Qt::AlignLeft);
  return about_card;
}

void SettingsWindow::set_entries_enabled(bool enabled) {
  port_entry_->setEnabled(enabled);
  password_entry_->setEnabled(enabled);
}

}  // namespace kb::desktop::qt
