#pragma once

#include <memory>

namespace kb {
class BridgeState;
namespace platform {
class InputFactory;
}
}

namespace kb::win32 {

// Windowed mode: the main window, its tray icon and the desktop core, until
// the tray's Exit. Returns the exit status.
int run_windowed(const std::shared_ptr<BridgeState>& state, std::shared_ptr<const platform::InputFactory> input);

}  // namespace kb::win32
