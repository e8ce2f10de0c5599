#include "platform/macos/virtual_keys.h"

namespace kb::platform::macos {
namespace {

// Virtual key codes of the Mac keyboard (the position of a key, whatever the
// layout), named as the system names them without their kVK_ prefix.
enum : std::uint16_t {
  ANSI_A = 0x00, ANSI_S = 0x01, ANSI_D = 0x02, ANSI_F = 0x03, ANSI_H = 0x04, ANSI_G = 0x05, ANSI_Z = 0x06,
  ANSI_X = 0x07, ANSI_C = 0x08, ANSI_V = 0x09, ANSI_B = 0x0B, ANSI_Q = 0x0C, ANSI_W = 0x0D, ANSI_E = 0x0E,
  ANSI_R = 0x0F, ANSI_Y = 0x10, ANSI_T = 0x11, ANSI_1 = 0x12, ANSI_2 = 0x13, ANSI_3 = 0x14, ANSI_4 = 0x15,
  ANSI_6 = 0x16, ANSI_5 = 0x17, ANSI_Equal = 0x18, ANSI_9 = 0x19, ANSI_7 = 0x1A, ANSI_Minus = 0x1B,
  ANSI_8 = 0x1C, ANSI_0 = 0x1D, ANSI_RightBracket = 0x1E, ANSI_O = 0x1F, ANSI_U = 0x20,
  ANSI_LeftBracket = 0x21, ANSI_I = 0x22, ANSI_P = 0x23, ANSI_L = 0x25, ANSI_J = 0x26, ANSI_Quote = 0x27,
  ANSI_K = 0x28, ANSI_Semicolon = 0x29, ANSI_Backslash = 0x2A, ANSI_Comma = 0x2B, ANSI_Slash = 0x2C,
  ANSI_N = 0x2D, ANSI_M = 0x2E, ANSI_Period = 0x2F, ANSI_Grave = 0x32,
  ANSI_KeypadDecimal = 0x41, ANSI_KeypadMultiply = 0x43, ANSI_KeypadPlus = 0x45, ANSI_KeypadClear = 0x47,
  ANSI_KeypadDivide = 0x4B, ANSI_KeypadEnter = 0x4C, ANSI_KeypadMinus = 0x4E, ANSI_KeypadEquals = 0x51,
  ANSI_Keypad0 = 0x52, ANSI_Keypad7 = 0x59, ANSI_Keypad8 = 0x5B, ANSI_Keypad9 = 0x5C,
  Return = 0x24, Tab = 0x30, Space = 0x31, Delete = 0x33, Escape = 0x35, RightCommand = 0x36,
  Command = 0x37, Shift = 0x38, CapsLock = 0x39, Option = 0x3A, Control = 0x3B, RightShift = 0x3C,
  RightOption = 0x3D, RightControl = 0x3E,
  JIS_KeypadComma = 0x5F, ContextualMenu = 0x6E, Help = 0x72, Home = 0x73, PageUp = 0x74,
  ForwardDelete = 0x75, End = 0x77, PageDown = 0x79, LeftArrow = 0x7B, RightArrow = 0x7C,
  DownArrow = 0x7D, UpArrow = 0x7E,
  F1 = 0x7A, F2 = 0x78, F3 = 0x63, F4 = 0x76, F5 = 0x60, F6 = 0x61, F7 = 0x62, F8 = 0x64, F9 = 0x65,
  F10 = 0x6D, F11 = 0x67, F12 = 0x6F, F13 = 0x69, F14 = 0x6B, F15 = 0x71, F16 = 0x6A, F17 = 0x40,
  F18 = 0x4F, F19 = 0x50, F20 = 0x5A,
};

constexpr std::uint16_t FUNCTION_KEYS[] = {F1,  F2,  F3,  F4,  F5,  F6,  F7,  F8,  F9,  F10,
                                           F11, F12, F13, F14, F15, F16, F17, F18, F19, F20};
// The auxiliary control buttons' key types (NX_KEYTYPE_* of IOKit's
// hidsystem/ev_keymap.h).
enum : std::uint32_t {
  NX_KEYTYPE_SOUND_UP = 0, NX_KEYTYPE_SOUND_DOWN = 1, NX_KEYTYPE_MUTE = 7,
  NX_KEYTYPE_PLAY = 16, NX_KEYTYPE_NEXT = 17, NX_KEYTYPE_PREVIOUS = 18,
};

// Keypad digits: 0 to 7 run on from 0x52, 8 and 9 from 0x5B.
constexpr std::uint16_t keypad(int n) { return static_cast<std::uint16_t>(n < 8 ? ANSI_Keypad0 + n : ANSI_Keypad8 + n - 8); }

}  // namespace

std::optional<std::uint16_t> virtual_key(keys::Key key) {
  using keys::Key;
  if (const int n = keys::function_key_number(key); n > 0) {
    if (n > static_cast<int>(std::size(FUNCTION_KEYS))) return std::nullopt;
    return FUNCTION_KEYS[n - 1];
  }
  if (const int n = keys::keypad_digit_number(key); n >= 0) return keypad(n);
  switch (key) {
    case Key::enter: return Return;
    case Key::tab: return Tab;
    case Key::space: return Space;
    case Key::backspace: return Delete;
    case Key::del: return ForwardDelete;
    case Key::escape: return Escape;
    // Where a PC keyboard has Insert, Print Screen, Scroll Lock, Pause and
    // Num Lock, a Mac keyboard has Help, F13, F14, F15 and Clear.
    case Key::insert: return Help;
    case Key::print_screen: return F13;
    case Key::scroll_lock: return F14;
    case Key::pause: return F15;
    case Key::num_lock: return ANSI_KeypadClear;
    case Key::up: return UpArrow;
    case Key::down: return DownArrow;
    case Key::left: return LeftArrow;
    case Key::right: return RightArrow;
    case Key::home: return Home;
    case Key::end: return End;
    case Key::page_up: return PageUp;
    case Key::page_down: return PageDown;
    case Key::shift:
    case Key::shift_left: return Shift;
    case Key::shift_right: return RightShift;
    case Key::ctrl:
    case Key::ctrl_left: return Control;
    case Key::ctrl_right: return RightControl;
    case Key::alt:
    case Key::alt_left: return Option;
    case Key::alt_right:
    case Key::alt_gr: return RightOption;
    case Key::win_left: return Command;
    case Key::win_right: return RightCommand;
    case Key::caps_lock: return CapsLock;
    case Key::menu: return ContextualMenu;
    case Key::add: return ANSI_KeypadPlus;
    case Key::subtract: return ANSI_KeypadMinus;
    case Key::multiply: return ANSI_KeypadMultiply;
    case Key::divide: return ANSI_KeypadDivide;
    case Key::decimal: return ANSI_KeypadDecimal;
    case Key::separator: return JIS_KeypadComma;
    // The media keys are system-defined events, not keys with a code; Mac
    // keyboards have no stop key.
    case Key::volume_up:
    case Key::volume_down:
    case Key::volume_mute:
    case Key::play_pause:
    case Key::next_track:
    case Key::prev_track:
    case Key::stop: return std::nullopt;
    case Key::f1:
    case Key::num0: break;  // handled above
  }
  return std::nullopt;
}

std::optional<std::uint32_t> media_key(keys::Key key) {
  switch (key) {
    case keys::Key::volume_up: return NX_KEYTYPE_SOUND_UP;
    case keys::Key::volume_down: return NX_KEYTYPE_SOUND_DOWN;
    case keys::Key::volume_mute: return NX_KEYTYPE_MUTE;
    case keys::Key::play_pause: return NX_KEYTYPE_PLAY;
    case keys::Key::next_track: return NX_KEYTYPE_NEXT;
    case keys::Key::prev_track: return NX_KEYTYPE_PREVIOUS;
    default: return std::nullopt;
  }
}

std::optional<std::string_view> refused_key(keys::Key key) {
  switch (key) {
    case keys::Key::caps_lock: return "macOS does not toggle Caps Lock for a posted Caps Lock key";
    case keys::Key::menu: return "macOS opens no contextual menu for a posted contextual-menu key";
    default: return std::nullopt;
  }
}

KeyFlags own_flags(std::uint16_t code) {
  switch (code) {
    case UpArrow:
    case DownArrow:
    case LeftArrow:
    case RightArrow: return {.numeric_pad = true, .function = true};
    case Help:
    case ForwardDelete:
    case Home:
    case End:
    case PageUp:
    case PageDown: return {.numeric_pad = false, .function = true};
    case ANSI_KeypadDecimal:
    case ANSI_KeypadMultiply:
    case ANSI_KeypadPlus:
    case ANSI_KeypadClear:
    case ANSI_KeypadDivide:
    case ANSI_KeypadEnter:
    case ANSI_KeypadMinus:
    case ANSI_KeypadEquals:
    case JIS_KeypadComma: return {.numeric_pad = true, .function = false};
    default: break;
  }
  if ((code >= ANSI_Keypad0 && code <= ANSI_Keypad7) || code == ANSI_Keypad8 || code == ANSI_Keypad9) {
    return {.numeric_pad = true, .function = false};
  }
  for (std::uint16_t f : FUNCTION_KEYS) {
    if (code == f) return {.numeric_pad = false, .function = true};
  }
  return {};
}

std::optional<std::uint16_t> ansi_key(char32_t c) {
  static constexpr std::uint16_t LETTERS[26] = {
      ANSI_A, ANSI_B, ANSI_C, ANSI_D, ANSI_E, ANSI_F, ANSI_G, ANSI_H, ANSI_I, ANSI_J, ANSI_K, ANSI_L, ANSI_M,
      ANSI_N, ANSI_O, ANSI_P, ANSI_Q, ANSI_R, ANSI_S, ANSI_T, ANSI_U, ANSI_V, ANSI_W, ANSI_X, ANSI_Y, ANSI_Z};
  static constexpr std::uint16_t DIGITS[10] = {ANSI_0, ANSI_1, ANSI_2, ANSI_3, ANSI_4,
                                               ANSI_5, ANSI_6, ANSI_7, ANSI_8, ANSI_9};
  if (c >= U'a' && c <= U'z') return LETTERS[c - U'a'];
  if (c >= U'A' && c <= U'Z') return LETTERS[c - U'A'];
  if (c >= U'0' && c <= U'9') return DIGITS[c - U'0'];
  switch (c) {
    case U' ': return Space;
    case U'-': return ANSI_Minus;
    case U'=': return ANSI_Equal;
    case U'[': return ANSI_LeftBracket;
    case U']': return ANSI_RightBracket;
    case U'\\': return ANSI_Backslash;
    case U';': return ANSI_Semicolon;
    case U'\'': return ANSI_Quote;
    case U',': return ANSI_Comma;
    case U'.': return ANSI_Period;
    case U'/': return ANSI_Slash;
    case U'`': return ANSI_Grave;
    default: return std::nullopt;
  }
}

Modifier modifier_of(std::uint16_t code) {
  switch (code) {
    case Shift:
    case RightShift: return Modifier::shift;
    case Control:
    case RightControl: return Modifier::control;
    case Option:
    case RightOption: return Modifier::option;
    case Command:
    case RightCommand: return Modifier::command;
    default: return Modifier::none;
  }
}

}  // namespace kb::platform::macos
