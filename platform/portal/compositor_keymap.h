#pragma once

// The keyboard layout the Wayland compositor gives its clients, read as a
// client of its own (wl_keyboard.keymap), so that text the layout cannot type
// is refused before any key goes in: the desktop drops such keys silently.

#include <xkbcommon/xkbcommon.h>

#include <unordered_set>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_keyboard;

namespace kb::platform::portal {

class CompositorKeymap {
 public:
  // Connects to $WAYLAND_DISPLAY; without it, every keysym counts as typable.
  CompositorKeymap();
  ~CompositorKeymap();
  CompositorKeymap(const CompositorKeymap&) = delete;
  CompositorKeymap& operator=(const CompositorKeymap&) = delete;

  // Takes up a changed keymap (one round trip to the compositor).
  void refresh();
  // Whether a key of the current layout types `keysym` (at any level). True
  // when the keymap is unknown.
  bool has(xkb_keysym_t keysym) const;

 private:
  void take(int fd, unsigned size);

  friend struct Listeners;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  unsigned group_ = 0;
  bool known_ = false;
  std::unordered_set<xkb_keysym_t> keysyms_;
};

}  // namespace kb::platform::portal
