#include "platform/x11/keysyms.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace kb::platform::x11 {

std::uint32_t keysym(keys::Key key) {
  using keys::Key;
  if (const int n = keys::function_key_number(key); n > 0) return XK_F1 + static_cast<std::uint32_t>(n - 1);
  if (const int n = keys::keypad_digit_number(key); n >= 0) return XK_KP_0 + static_cast<std::uint32_t>(n);
  switch (key) {
    case Key::enter: return XK_Return;
    case Key::tab: return XK_Tab;
    case Key::space: return XK_space;
    case Key::backspace: return XK_BackSpace;
    case Key::del: return XK_Delete;
    case Key::escape: return XK_Escape;
    case Key::insert: return XK_Insert;
    case Key::up: return XK_Up;
    case Key::down: return XK_Down;
    case Key::left: return XK_Left;
    case Key::right: return XK_Right;
    case Key::home: return XK_Home;
    case Key::end: return XK_End;
    case Key::page_up: return XK_Page_Up;
    case Key::page_down: return XK_Page_Down;
    case Key::shift: return XK_Shift_L;
    case Key::shift_left: return XK_Shift_L;
    case Key::shift_right: return XK_Shift_R;
    case Key::ctrl: return XK_Control_L;
    case Key::ctrl_left: return XK_Control_L;
    case Key::ctrl_right: return XK_Control_R;
    case Key::alt: return XK_Alt_L;
    case Key::alt_left: return XK_Alt_L;
    case Key::alt_right: return XK_Alt_R;
    case Key::alt_gr: return XK_ISO_Level3_Shift;
    case Key::win_left: return XK_Super_L;
    case Key::win_right: return XK_Super_R;
    case Key::caps_lock: return XK_Caps_Lock;
    case Key::num_lock: return XK_Num_Lock;
    case Key::scroll_lock: return XK_Scroll_Lock;
    case Key::print_screen: return XK_Print;
    case Key::pause: return XK_Pause;
    case Key::menu: return XK_Menu;
    case Key::volume_up: return XF86XK_AudioRaiseVolume;
    case Key::volume_down: return XF86XK_AudioLowerVolume;
    case Key::volume_mute: return XF86XK_AudioMute;
    case Key::play_pause: return XF86XK_AudioPlay;
    case Key::next_track: return XF86XK_AudioNext;
    case Key::prev_track: return XF86XK_AudioPrev;
    case Key::stop: return XF86XK_AudioStop;
    case Key::add: return XK_KP_Add;
    case Key::subtract: return XK_KP_Subtract;
    case Key::multiply: return XK_KP_Multiply;
    case Key::divide: return XK_KP_Divide;
    case Key::decimal: return XK_KP_Decimal;
    case Key::separator: return XK_KP_Separator;
    case Key::f1:
    case Key::num0: break;  // handled above
  }
  return XK_VoidSymbol;
}

}  // namespace kb::platform::x11
