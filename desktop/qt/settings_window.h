#pragma once

#include "desktop/core/palette.h"
#include "desktop/qt/text_var.h"

#include <QWidget>

class QFrame;
class QLineEdit;

namespace kb::desktop::qt {

// The settings window: port and admin password entries bound to the two
// fields, the about card and "Check for Updates". A dialog-type window of
// the main window, modal to it only (the tray keeps working), destroyed when
// closed.
class SettingsWindow : public QWidget {
  Q_OBJECT

 public:
  // Entries start disabled when `entries_enabled` is false.
  SettingsWindow(QWidget* main_window, const Palette& palette, TextVar& port_var, TextVar& password_var,
                 bool entries_enabled);

  void set_entries_enabled(bool enabled);
  QLineEdit* port_entry() const { return port_entry_; }
  QLineEdit* password_entry() const { return password_entry_; }

 signals:
  void check_requested();

 private:
  QFrame* make_settings_card(TextVar& port_var, TextVar& password_var);
  QFrame* make_about_card();

  QLineEdit* port_entry_;
  QLineEdit* password_entry_;
};

}  // namespace kb::desktop::qt
