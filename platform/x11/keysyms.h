#pragma once

#include "platform/key_names.h"

#include <cstdint>

namespace kb::platform::x11 {

// The keysym of a named key: the X11 code, also what the Wayland keymaps
// (xkbcommon) use.
std::uint32_t keysym(keys::Key key);

}  // namespace kb::platform::x11
