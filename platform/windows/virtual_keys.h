#pragma once

// The pure parts of the Windows input backend: virtual-key codes, which keys
// are extended, the absolute pointer scale and wheel units. Nothing here
// needs <windows.h>, so it is tested on any system.

#include "platform/key_names.h"

#include <cstdint>

namespace kb::platform::windows {

// The virtual-key code of a named key.
std::uint16_t virtual_key(keys::Key key);

// Whether the key's scan code carries the E0 prefix (KEYEVENTF_EXTENDEDKEY).
bool is_extended(std::uint16_t vk);

// The absolute coordinate, 0 to 65535, that SendInput maps onto pixel
// `offset` of a desktop `extent` pixels wide (or high).
std::int32_t normalised(std::int32_t offset, std::int32_t extent);

// Wheel notches as the wheel-delta units of one wheel event, 120 to a notch,
// at most MAX_SCROLL_NOTCHES either way.
std::int32_t wheel_delta(std::int64_t notches);

}  // namespace kb::platform::windows
