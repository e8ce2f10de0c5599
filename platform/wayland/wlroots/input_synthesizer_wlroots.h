#pragma once

#include "platform/input_synthesizer.h"

#include <memory>

namespace kb::platform::wlroots {

// Whether the compositor at $WAYLAND_DISPLAY offers a virtual pointer and a
// virtual keyboard to its clients.
bool compositor_offers_virtual_devices();

// A synthesizer with a virtual pointer and keyboard of its own. Throws when the
// compositor cannot be reached or offers neither.
std::unique_ptr<InputSynthesizer> make_wlroots_synthesizer();

}  // namespace kb::platform::wlroots
