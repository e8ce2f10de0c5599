#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kb::platform::x11 {

// How to strike a key so that it gives a keysym: the keycode, and whether
// Shift and the third-level shift (AltGr) must be held with it.
struct Stroke {
  KeyCode keycode = 0;
  bool shift = false;
  bool level3 = false;
};

// The server's keyboard map as seen through XKB, for the active group (layout)
// and the locked modifiers, plus a small pool of spare keycodes that are
// remapped on demand for keysyms the layout lacks. The spare keycodes are
// reused least recently used first and given back by restore().
class Keymap {
 public:
  // Keycodes borrowed at most. Each is remapped only when a keysym the layout
  // lacks is needed and every other one holds a keysym used more recently.
  static constexpr std::size_t POOL_SIZE = 16;

  // Throws std::runtime_error when the server has no XKB.
  explicit Keymap(Display* dpy);
  ~Keymap();
  Keymap(const Keymap&) = delete;
  Keymap& operator=(const Keymap&) = delete;

  // Takes up one event of the display (the XKB notifications this map asks
  // for, and MappingNotify); others are ignored.
  void take(XEvent& ev);
  // Brings the view up to date: a new layout or map, the active group and the
  // locked modifiers. Call at the start of every keyboard request.
  void refresh();

  std::optional<Stroke> find(KeySym keysym) const;
  // A key of the layout (not of the keypad) that types the character.
  std::optional<Stroke> find_character(char32_t c) const;
  bool can_borrow() const { return !pool_.empty(); }
  std::size_t spare_keycodes() const { return pool_.size(); }
  // Maps the keysym onto a spare keycode. Throws when there is none.
  Stroke borrow(KeySym keysym);
  // Marks a borrowed keycode as just used.
  void touch(KeyCode keycode);

  KeyCode shift_keycode() const { return shift_keycode_; }
  KeyCode level3_keycode() const { return level3_keycode_; }

  // Gives every borrowed keycode that still holds our keysym its empty
  // mapping back. The caller syncs.
  void restore();

 private:
  struct Slot {
    KeyCode keycode;
    KeySym keysym = NoSymbol;  // NoSymbol: free
    std::uint64_t last_use = 0;
  };

  void reload();
  void rebuild_pool();
  void rebuild_index();
  void index_level(unsigned modifiers, bool shift, bool level3);
  int key_group(KeyCode keycode) const;

  Display* dpy_;
  int xkb_event_ = 0;
  XkbDescPtr desc_ = nullptr;
  bool stale_ = true;
  bool indexed_ = false;
  // The keyboard state as the server last reported it (read once, then kept
  // current from state events), and the one the index was built for.
  bool have_state_ = false;
  unsigned state_group_ = 0;
  unsigned state_mods_ = 0;
  unsigned group_ = 0;
  unsigned modifiers_ = 0;
  std::unordered_map<KeySym, Stroke> by_keysym_;
  std::unordered_map<char32_t, Stroke> by_character_;
  KeyCode shift_keycode_ = 0;
  KeyCode level3_keycode_ = 0;
  unsigned level3_mask_ = 0;
  std::vector<Slot> pool_;
  std::uint64_t clock_ = 0;
};

}  // namespace kb::platform::x11
