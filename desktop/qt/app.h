#pragma once

#include <memory>

namespace kb {
class BridgeState;
namespace platform {
class InputFactory;
}
}

namespace kb::desktop {

// Windowed mode: the Qt application, the main window and the toolkit's loop on
// the calling (main) thread. Returns the exit status.
int run_windowed(int argc, char** argv, const std::shared_ptr<BridgeState>& state,
                 std::shared_ptr<const platform::InputFactory> input);

}  // namespace kb::desktop
