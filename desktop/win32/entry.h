#pragma once

#include "desktop/core/update_check.h"

#include <memory>

namespace kb {
class BridgeState;
namespace platform {
class InputFactory;
}
}

namespace kb::win32 {

// Windowed mode: the main window, its tray icon and the desktop core, until
// the tray's Exit; the update check asks `update_site`. Returns the exit
// status.
int run_win32_window(const std::shared_ptr<BridgeState>& state, std::shared_ptr<const platform::InputFactory> input,
                     desktop::UpdateSiteSource update_site);

}  // namespace kb::win32
