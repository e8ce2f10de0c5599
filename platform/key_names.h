#pragma once

// The key names clients may use, shared by every input backend. Names map to
// neutral keys; each backend keeps its own codes for them beside itself
// (platform/x11/keysyms.h, platform/windows/virtual_keys.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kb::platform::keys {

// Every key that has a name. Aliases ("return", "pgdn") share a key; the
// plain modifier names are keys of their own, since Windows tells "shift"
// from "shiftleft".
enum class Key : std::uint8_t {
  enter, tab, space, backspace, del, escape, insert,
  up, down, left, right, home, end, page_up, page_down,
  shift, shift_left, shift_right, ctrl, ctrl_left, ctrl_right,
  alt, alt_left, alt_right, alt_gr, win_left, win_right,
  caps_lock, num_lock, scroll_lock, print_screen, pause, menu,
  volume_up, volume_down, volume_mute, play_pause, next_track, prev_track, stop,
  add, subtract, multiply, divide, decimal, separator,
  f1,               // f1 + n is F(n + 1), up to F24
  num0 = f1 + 24,   // num0 + n is keypad digit n, up to 9
};
inline constexpr int FUNCTION_KEYS = 24;
inline constexpr int KEYPAD_DIGITS = 10;

// F(n), 1 to 24, and keypad digit n, 0 to 9.
constexpr Key function_key(int n) { return static_cast<Key>(static_cast<int>(Key::f1) + n - 1); }
constexpr Key keypad_digit(int n) { return static_cast<Key>(static_cast<int>(Key::num0) + n); }
// n when `key` is F(n) or keypad digit n, else -1.
constexpr int function_key_number(Key key) {
  const int i = static_cast<int>(key) - static_cast<int>(Key::f1);
  return i >= 0 && i < FUNCTION_KEYS ? i + 1 : -1;
}
constexpr int keypad_digit_number(Key key) {
  const int i = static_cast<int>(key) - static_cast<int>(Key::num0);
  return i >= 0 && i < KEYPAD_DIGITS ? i : -1;
}

struct NamedKey {
  std::string_view name;
  Key key;
};

// A named key: "enter", "f12", "ctrlleft", "num5", ... Names are matched
// without regard to ASCII case. nullopt for a name that is not in the table.
std::optional<NamedKey> find_named(std::string_view name);

// One key to strike: a named key, or the key that types a character.
struct Keystroke {
  std::optional<NamedKey> key;
  char32_t character = 0;  // when key is unset
};

// What a key name stands for: a named key, or, for a name of exactly one
// character (UTF-8), the key that types that character. Throws
// std::invalid_argument("Unknown key name: <name>") for anything else.
Keystroke parse_key_name(std::string_view name);

// The keystrokes that type `utf8`, in order: characters, with a line break
// ("\n", "\r\n" or "\r") as Return, and tab, backspace, escape and delete as
// those keys. Throws std::invalid_argument, before anything is typed, for
// malformed UTF-8 and for any other control character.
std::vector<Keystroke> plan_typing(std::string_view utf8);

// The code points of well-formed UTF-8 (no overlong forms, no surrogates).
// Throws std::invalid_argument otherwise.
std::u32string decode_utf8(std::string_view utf8);

// "the key enter" for a named key, "U+00E9" for a character: how failures
// name what could not be typed.
std::string describe(const Keystroke& k);

}  // namespace kb::platform::keys
