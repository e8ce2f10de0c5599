// The display probe on macOS: a logged-in session always has its display, and
// Qt's platform plugin there reports for itself.
#include "platform/os/display.h"

namespace kb::platform::os {

std::string display_problem() { return {}; }

}  // namespace kb::platform::os
