#pragma once

#include <windows.h>

namespace kb::win32 {

// The keyboard focus of a top-level window with tab stops, kept as the
// dialog manager keeps a dialog box's: the control that had it when the
// window was left (for a message box, another window, the tray) has it again
// when the window is active again, and a window with none focuses its first
// tab stop. Tab, Shift+Tab, Space, Enter and Escape come through
// IsDialogMessage in the message loop.
class KeyboardFocus {
 public:
  // WM_ACTIVATE; true when it has placed the focus (the message is then done).
  bool on_activate(HWND window, WPARAM wp);

  // Gives the focus back to the remembered control, or to the first tab stop.
  void restore(HWND window) const;

  // The focused control when it is one of the window's, else nullptr.
  static HWND focused_control(HWND window);

  // Enter (IDOK from IsDialogMessage): presses the focused button, if a button
  // has the focus; true when it did.
  static bool press_focused_button(HWND window);

 private:
  HWND remembered_ = nullptr;
};

}  // namespace kb::win32
