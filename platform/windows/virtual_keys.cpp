#include "platform/windows/virtual_keys.h"

#include "platform/input_synthesizer.h"

#include <algorithm>

namespace kb::platform::windows {
namespace {

// The codes of <winuser.h>, by their names there.
enum : std::uint16_t {
  VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12,
  VK_PAUSE = 0x13, VK_CAPITAL = 0x14, VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22,
  VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
  VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_LWIN = 0x5B, VK_RWIN = 0x5C, VK_APPS = 0x5D,
  VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SEPARATOR = 0x6C, VK_SUBTRACT = 0x6D,
  VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F, VK_F1 = 0x70, VK_NUMLOCK = 0x90, VK_SCROLL = 0x91, VK_LSHIFT = 0xA0,
  VK_RSHIFT = 0xA1, VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3, VK_LMENU = 0xA4, VK_RMENU = 0xA5,
  VK_VOLUME_MUTE = 0xAD, VK_VOLUME_DOWN = 0xAE, VK_VOLUME_UP = 0xAF, VK_MEDIA_NEXT_TRACK = 0xB0,
  VK_MEDIA_PREV_TRACK = 0xB1, VK_MEDIA_STOP = 0xB2, VK_MEDIA_PLAY_PAUSE = 0xB3,
};

constexpr std::int64_t WHEEL_DELTA = 120;

}  // namespace

std::uint16_t virtual_key(keys::Key key) {
  using keys::Key;
  if (const int n = keys::function_key_number(key); n > 0) return static_cast<std::uint16_t>(VK_F1 + n - 1);
  if (const int n = keys::keypad_digit_number(key); n >= 0) return static_cast<std::uint16_t>(VK_NUMPAD0 + n);
  switch (key) {
    case Key::enter: return VK_RETURN;
    case Key::tab: return VK_TAB;
    case Key::space: return VK_SPACE;
    case Key::backspace: return VK_BACK;
    case Key::del: return VK_DELETE;
    case Key::escape: return VK_ESCAPE;
    case Key::insert: return VK_INSERT;
    case Key::up: return VK_UP;
    case Key::down: return VK_DOWN;
    case Key::left: return VK_LEFT;
    case Key::right: return VK_RIGHT;
    case Key::home: return VK_HOME;
    case Key::end: return VK_END;
    case Key::page_up: return VK_PRIOR;
    case Key::page_down: return VK_NEXT;
    case Key::shift: return VK_SHIFT;
    case Key::shift_left: return VK_LSHIFT;
    case Key::shift_right: return VK_RSHIFT;
    case Key::ctrl: return VK_CONTROL;
    case Key::ctrl_left: return VK_LCONTROL;
    case Key::ctrl_right: return VK_RCONTROL;
    case Key::alt: return VK_MENU;
    case Key::alt_left: return VK_LMENU;
    case Key::alt_right: return VK_RMENU;
    case Key::alt_gr: return VK_RMENU;
    case Key::win_left: return VK_LWIN;
    case Key::win_right: return VK_RWIN;
    case Key::caps_lock: return VK_CAPITAL;
    case Key::num_lock: return VK_NUMLOCK;
    case Key::scroll_lock: return VK_SCROLL;
    case Key::print_screen: return VK_SNAPSHOT;
    case Key::pause: return VK_PAUSE;
    case Key::menu: return VK_APPS;
    case Key::volume_up: return VK_VOLUME_UP;
    case Key::volume_down: return VK_VOLUME_DOWN;
    case Key::volume_mute: return VK_VOLUME_MUTE;
    case Key::play_pause: return VK_MEDIA_PLAY_PAUSE;
    case Key::next_track: return VK_MEDIA_NEXT_TRACK;
    case Key::prev_track: return VK_MEDIA_PREV_TRACK;
    case Key::stop: return VK_MEDIA_STOP;
    case Key::add: return VK_ADD;
    case Key::subtract: return VK_SUBTRACT;
    case Key::multiply: return VK_MULTIPLY;
    case Key::divide: return VK_DIVIDE;
    case Key::decimal: return VK_DECIMAL;
    case Key::separator: return VK_SEPARATOR;
    case Key::f1:
    case Key::num0: break;  // handled above
  }
  return 0;
}

bool is_extended(std::uint16_t vk) {
  switch (vk) {
    case VK_INSERT: case VK_DELETE: case VK_HOME: case VK_END: case VK_PRIOR: case VK_NEXT:
    case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN: case VK_RCONTROL: case VK_RMENU:
    case VK_LWIN: case VK_RWIN: case VK_APPS: case VK_DIVIDE: case VK_NUMLOCK: case VK_SNAPSHOT:
    case VK_VOLUME_MUTE: case VK_VOLUME_DOWN: case VK_VOLUME_UP: case VK_MEDIA_NEXT_TRACK:
    case VK_MEDIA_PREV_TRACK: case VK_MEDIA_STOP: case VK_MEDIA_PLAY_PAUSE:
      return true;
    default:
      return false;
  }
}

std::int32_t normalised(std::int32_t offset, std::int32_t extent) {
  if (extent < 1) extent = 1;
  const std::int64_t n = (static_cast<std::int64_t>(offset) * 65536 + extent - 1) / extent;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, 0, 65535));
}

std::int32_t wheel_delta(std::int64_t notches) {
  return static_cast<std::int32_t>(std::clamp(notches, -MAX_SCROLL_NOTCHES, MAX_SCROLL_NOTCHES) * WHEEL_DELTA);
}

}  // namespace kb::platform::windows
