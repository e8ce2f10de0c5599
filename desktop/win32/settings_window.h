#pragma once

#include "desktop/core/window_state.h"
#include "desktop/win32/flat_button.h"
#include "desktop/win32/keyboard_focus.h"
#include "desktop/win32/label.h"

#include <windows.h>

namespace kb::win32 {

class MainWindow;

// The settings window: owned by the main window and modal to it only (the
// main window is disabled while it is open, the tray icon is not). Its port
// and password entries write the controller's fields at every keystroke and
// show what the controller renders.
class SettingsWindow {
 public:
  explicit SettingsWindow(MainWindow& main);
  ~SettingsWindow();
  SettingsWindow(const SettingsWindow&) = delete;
  SettingsWindow& operator=(const SettingsWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  void render(const desktop::WindowState& state);

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  void create_controls();
  void layout();
  void paint();
  void set_entry(HWND entry, const std::string& utf8);
  static std::string entry_text(HWND entry);
  RECT ring(HWND entry) const;

  MainWindow& main_;
  HWND hwnd_ = nullptr;
  KeyboardFocus focus_;
  Label title_, port_caption_, password_caption_, about_heading_, about_text_;
  HWND port_ = nullptr;
  HWND password_ = nullptr;
  FlatButton update_;
  RECT settings_card_{}, about_card_{}, port_ring_{}, password_ring_{};
  bool entries_enabled_ = true;
  // Set while the window itself writes an entry, whose EN_CHANGE is then
  // no keystroke.
  bool writing_ = false;
};

}  // namespace kb::win32
