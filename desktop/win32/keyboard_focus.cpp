#include "desktop/win32/keyboard_focus.h"

#include <cwchar>

namespace kb::win32 {

bool KeyboardFocus::on_activate(HWND window, WPARAM wp) {
  if (LOWORD(wp) == WA_INACTIVE) {
    if (HWND focused = focused_control(window)) remembered_ = focused;
    return false;
  }
  if (HIWORD(wp) != 0) return false;  // activated while minimised
  restore(window);
  return true;
}

void KeyboardFocus::restore(HWND window) const {
  HWND target = remembered_;
  if (target == nullptr || !IsWindow(target) || !IsChild(window, target) || !IsWindowEnabled(target) ||
      !IsWindowVisible(target)) {
    target = GetNextDlgTabItem(window, nullptr, FALSE);
  }
  SetFocus(target != nullptr ? target : window);
}

HWND KeyboardFocus::focused_control(HWND window) {
  HWND focused = GetFocus();
  return focused != nullptr && IsChild(window, focused) ? focused : nullptr;
}

bool KeyboardFocus::press_focused_button(HWND window) {
  HWND focused = focused_control(window);
  wchar_t name[16];
  if (focused == nullptr || GetClassNameW(focused, name, 16) == 0 || _wcsicmp(name, L"BUTTON") != 0) return false;
  SendMessageW(focused, BM_CLICK, 0, 0);
  return true;
}

}  // namespace kb::win32
