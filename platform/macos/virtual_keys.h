#pragma once

// The pure parts of the macOS input backend: the virtual key codes of the
// named keys and of the characters of the ANSI (US) keyboard, and which keys
// are modifiers. Nothing here needs an Apple header, so it is tested anywhere.

#include "platform/key_names.h"

#include <cstdint>
#include <optional>

namespace kb::platform::macos {

// The virtual key code of a named key, or nullopt for a key that Mac
// keyboards do not have (F21 to F24, the media transport keys).
std::optional<std::uint16_t> virtual_key(keys::Key key);

// The key that types `c` (without Shift) on the ANSI layout: letters of
// either case, digits and the unshifted punctuation. Shortcuts use it; the
// character itself travels with the event as its Unicode string.
std::optional<std::uint16_t> ansi_key(char32_t c);

// The modifier a key code holds down while pressed (Caps Lock toggles a
// state instead and counts as none).
enum class Modifier : std::uint8_t { none, shift, control, option, command };
Modifier modifier_of(std::uint16_t code);

}  // namespace kb::platform::macos
