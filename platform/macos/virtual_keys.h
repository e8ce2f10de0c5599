#pragma once

// The pure parts of the macOS input backend: the virtual key codes of the
// named keys and of the characters of the ANSI (US) keyboard, and which keys
// are modifiers. Nothing here needs an Apple header, so it is tested anywhere.

#include "platform/key_names.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kb::platform::macos {

// The virtual key code of a named key, or nullopt for a key that Mac
// keyboards do not have (F21 to F24, stop) and for the media keys, which are
// no key events on macOS (see media_key).
std::optional<std::uint16_t> virtual_key(keys::Key key);

// The media keys (volume, mute, play/pause, next, previous) reach macOS as
// system-defined events of the auxiliary control buttons, which name the key
// by its NX_KEYTYPE_* number; nullopt for other keys.
std::optional<std::uint32_t> media_key(keys::Key key);

// Why macOS cannot be given a key by posting it, or nullopt when it can:
// Caps Lock (a posted Caps Lock key does not toggle the lock) and the
// contextual-menu key (nothing opens a menu from a posted one).
std::optional<std::string_view> refused_key(keys::Key key);

// What the events of a real key say of the key itself in their flags,
// beside the modifiers held: numeric_pad for the keypad's keys and the
// arrows, function for the F keys and the navigation keys (Help, Forward
// Delete, Home, End, Page Up, Page Down and the arrows).
struct KeyFlags {
  bool numeric_pad = false;
  bool function = false;
};
KeyFlags own_flags(std::uint16_t code);

// The key that types `c` (without Shift) on the ANSI layout: letters of
// either case, digits and the unshifted punctuation. Shortcuts use it; the
// character itself travels with the event as its Unicode string.
std::optional<std::uint16_t> ansi_key(char32_t c);

// The modifier a key code holds down while pressed (Caps Lock toggles a
// state instead and counts as none).
enum class Modifier : std::uint8_t { none, shift, control, option, command };
Modifier modifier_of(std::uint16_t code);

}  // namespace kb::platform::macos
