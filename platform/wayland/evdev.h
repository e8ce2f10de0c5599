#pragma once

// Mouse buttons as Linux input event codes: the portal's NotifyPointerButton
// and the virtual pointer's button request both take them.

#include "platform/input_synthesizer.h"

#include <linux/input-event-codes.h>

#include <cstdint>

namespace kb::platform::wayland {

constexpr std::uint32_t button_code(MouseButton button) {
  switch (button) {
    case MouseButton::right: return BTN_RIGHT;
    case MouseButton::middle: return BTN_MIDDLE;
    default: return BTN_LEFT;
  }
}

}  // namespace kb::platform::wayland
