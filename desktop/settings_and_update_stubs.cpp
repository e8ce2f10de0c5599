// Placeholders until the settings window and the update check land.
#include "desktop/settings_window.h"
#include "desktop/update_check.h"

namespace kb::desktop {

SettingsEntries open_settings_window(QWidget*, const Palette&, ObservableText&, ObservableText&, bool,
                                     std::function<void()>) {
  return {};
}

void check_for_updates(QWidget*, const Palette&) {}

}  // namespace kb::desktop
