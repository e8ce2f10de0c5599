#pragma once

#include <string>

namespace kb::desktop {

// Why no window can be opened here (no display, or one that cannot be
// reached), or an empty text when the toolkit may be started. Qt's platform
// plugins end the process when they find no display, so this is asked first.
std::string display_problem();

}  // namespace kb::desktop
