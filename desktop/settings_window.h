#pragma once

#include "desktop/observable_text.h"
#include "desktop/palette.h"

#include <QLineEdit>
#include <QPointer>

#include <functional>

class QWidget;

namespace kb::desktop {

// The entries of one settings window. They go away with the window when it is
// closed; the pointers then read as null.
struct SettingsEntries {
  QPointer<QLineEdit> port;
  QPointer<QLineEdit> password;
};

// Opens the settings window above `main_window`: port and admin password
// entries bound to the two fields, the about card and "Check for Updates"
// (which runs `check_updates`). The entries start disabled when
// `entries_enabled` is false. Returns the new window's entries.
SettingsEntries open_settings_window(QWidget* main_window, const Palette& palette, ObservableText& port_var,
                                     ObservableText& password_var, bool entries_enabled,
                                     std::function<void()> check_updates);

}  // namespace kb::desktop
