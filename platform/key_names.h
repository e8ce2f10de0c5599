#pragma once

// The key names clients may use, shared by every input backend. Each named key
// carries its X11 keysym and its Windows virtual-key code, so the vocabulary
// lives in one table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kb::platform::keys {

struct NamedKey {
  std::string_view name;
  std::uint32_t keysym;  // X11
  std::uint16_t vk;      // Windows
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

}  // namespace kb::platform::keys
