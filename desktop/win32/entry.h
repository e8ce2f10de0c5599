#pragma once

#include <memory>

namespace kb {
class BridgeState;
}

namespace kb::win32 {

// Windowed mode: the main window, its tray icon and the desktop core, until
// the tray's Exit. Returns the exit status.
int run_windowed(const std::shared_ptr<BridgeState>& state);

}  // namespace kb::win32
