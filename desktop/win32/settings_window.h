#pragma once

#include "desktop/core/window_state.h"
#include "desktop/win32/base_window.h"
#include "desktop/win32/flat_button.h"
#include "desktop/win32/label.h"

#include <windows.h>

namespace kb::win32 {

class MainWindow;

// The settings window: owned by the main window and modal to it only (the
// main window is disabled while it is open, the tray icon is not). Its port
// and password entries write the controller's fields at every keystroke and
// show what the controller renders.
class SettingsWindow : public BaseWindow<SettingsWindow> {
 public:
  explicit SettingsWindow(MainWindow& main);
  ~SettingsWindow();
  void render(const desktop::WindowState& state);

 private:
  friend class BaseWindow<SettingsWindow>;
  static WindowClass window_class();
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  // The main window gets the input back and lets go of this object.
  void destroyed();
  void create_controls();
  void layout();
  // The steps of layout(), top to bottom.
  struct Columns {
    int card_left, card_right, left, right;
  };
  Columns columns() const;
  int layout_settings_card(int y);
  int layout_entry(Label& caption, HWND entry, RECT& ring, int y);
  int layout_about_card(int y);
  void paint();
  void set_entry(HWND entry, const std::string& utf8);
  static std::string entry_text(HWND entry);
  RECT ring(HWND entry) const;

  MainWindow& main_;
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
