#pragma once

#include "desktop/core/update_check.h"

#include <memory>

namespace kb {
class BridgeState;
namespace platform {
class InputFactory;
}
}

namespace kb::desktop::qt {

// Windowed mode: the Qt application, the main window and the toolkit's loop on
// the calling (main) thread; the update check asks `update_site`. Returns the
// exit status.
int run_qt_window(int argc, char** argv, const std::shared_ptr<BridgeState>& state,
                  std::shared_ptr<const platform::InputFactory> input, UpdateSiteSource update_site);

}  // namespace kb::desktop::qt
