#pragma once

#include <string>

namespace kb::platform::os {

// Why no window can be opened here (no display, or one that cannot be
// reached), or an empty text when a window toolkit may be started. Qt's
// platform plugins end the process when they find no display, so the window
// program asks this first.
std::string display_problem();

}  // namespace kb::platform::os
