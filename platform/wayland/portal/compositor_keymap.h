#pragma once

// The keyboard layout the Wayland compositor gives its clients, read as a
// client of its own (wl_keyboard.keymap), so that text the layout cannot type
// is refused before any key goes in: the desktop drops such keys silently.

#include <xkbcommon/xkbcommon.h>

#include <cstddef>
#include <unordered_set>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_keyboard;

namespace kb::platform::portal {

// The keysyms each layout (group) of an XKB keymap text can type, at any
// level; empty when the text is no keymap.
using LayoutKeysyms = std::vector<std::unordered_set<xkb_keysym_t>>;
LayoutKeysyms keysyms_by_layout(const char* text, std::size_t size);

// Whether `keysym` has a key in the layout `group` (nullptr: in any layout,
// since the compositor tells the current group only to the focused client).
bool layout_has(const LayoutKeysyms& layouts, const unsigned* group, xkb_keysym_t keysym);

class CompositorKeymap {
 public:
  // Connects to $WAYLAND_DISPLAY; without it, every keysym counts as typable.
  CompositorKeymap();
  ~CompositorKeymap();
  CompositorKeymap(const CompositorKeymap&) = delete;
  CompositorKeymap& operator=(const CompositorKeymap&) = delete;

  // Takes up a changed keymap (one round trip to the compositor).
  void refresh();
  // Whether a key of the current layout types `keysym` (at any level); of
  // any layout while the current one is not known. True when the keymap is
  // unknown.
  bool has(xkb_keysym_t keysym) const;

 private:
  void take(int fd, unsigned size);

  friend struct Listeners;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  unsigned group_ = 0;
  bool group_known_ = false;  // a modifiers event told it
  bool known_ = false;
  LayoutKeysyms layouts_;
};

}  // namespace kb::platform::portal
