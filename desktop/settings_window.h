#pragma once

#include "desktop/observable_text.h"
#include "desktop/palette.h"

#include <functional>

class QLineEdit;
class QWidget;

namespace kb::desktop {

struct SettingsEntries {
  QLineEdit* port = nullptr;
  QLineEdit* password = nullptr;
};

// Opens the settings window above `main_window`: port and admin password
// entries bound to the two fields, the about card and "Check for Updates"
// (which runs `check_updates`). The entries start disabled when
// `entries_enabled` is false. Returns the new window's entries.
SettingsEntries open_settings_window(QWidget* main_window, const Palette& palette, ObservableText& port_var,
                                     ObservableText& password_var, bool entries_enabled,
                                     std::function<void()> check_updates);

}  // namespace kb::desktop
