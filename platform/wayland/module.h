#pragma once

// The entry points of kelvoro-bridge-wayland.so, the module that holds the
// Wayland input backends (D-Bus and Wayland client libraries). The program
// loads it only on a Wayland session, so an X11 session maps none of it.

#include "platform/input_synthesizer.h"

#include <cstddef>

#define KB_WAYLAND_MODULE_NAME "kelvoro-bridge-wayland.so"
#define KB_WAYLAND_PROBE "kb_wayland_probe"
#define KB_WAYLAND_CREATE "kb_wayland_create"

namespace kb::platform {

enum class WaylandBackend : int { none = 0, portal = 1, wlroots = 2 };

}  // namespace kb::platform

extern "C" {
// Which backend this session offers. Writes a description of the choice, or of
// why none fits, into `text` (NUL-terminated, at most `size` bytes).
using kb_wayland_probe_fn = int(char* text, std::size_t size);
// A new synthesizer of the backend the probe returned. `state_folder` is where
// the backend may keep what it needs across runs (the portal's restore token).
// Never returns null.
using kb_wayland_create_fn = kb::platform::InputSynthesizer*(int backend, const char* state_folder);
}
