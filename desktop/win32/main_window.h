#pragma once

#include "desktop/core/orvantis_gui.h"
#include "desktop/core/orvantis_view.h"
#include "desktop/win32/flat_button.h"
#include "desktop/win32/gdi.h"
#include "desktop/win32/keyboard_focus.h"
#include "desktop/win32/label.h"
#include "desktop/win32/tray_icon.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <vector>

namespace kb::win32 {

class SettingsWindow;
class UpdatePopup;

// The fonts of the windows at one DPI.
struct Fonts {
  explicit Fonts(const Scale& scale);
  ~Fonts();
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;
  HFONT title, description, status, heading, code, toggle, small_button, caption, address, system;
  // Settings window.
  HFONT settings_title, settings_caption, entry, about, update_button, popup;
};

// The main window: it draws what the controller renders and forwards the
// user's actions to it. UI thread only.
class MainWindow final : public desktop::OrvantisView {
 public:
  MainWindow();
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  // After the controller exists: forwards the actions to it, and sets the
  // tray icon up with `tray_picture` (owned by the caller, kept alive while
  // the window lives).
  void attach(desktop::OrvantisGUI& gui, HICON tray_picture);
  // The window that dialogs belong to: the update popup, a settings window,
  // or the main window, whichever is in front.
  HWND dialog_owner() const;

  const Fonts& fonts() const { return *fonts_; }
  const Scale& scale() const { return scale_; }
  const desktop::WindowState& state() const { return state_; }
  desktop::OrvantisGUI& gui() { return *gui_; }
  const desktop::Palette& colours() const { return palette_; }

  // OrvantisView.
  void render(const desktop::WindowState& state) override;
  void show_window() override;
  void withdraw_window() override;
  bool tray_docked() const override;
  void show_tray_notification(const std::string& title, const std::string& message) override;
  void remove_tray_icon() override;
  void open_settings_window() override;
  void show_update_popup(const std::string& title, const std::string& message) override;
  void close_update_popup() override;
  void quit() override;

  // A settings window is gone.
  void settings_closed(SettingsWindow* window);

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  void create_controls();
  void layout();
  void paint();
  void on_command(int id);
  void setup_tray(HICON picture);
  void on_dpi_changed(UINT dpi, const RECT& suggested);
  // Picture areas of the two QR codes, for painting and invalidating.
  RECT qr_rect() const;
  RECT browser_qr_rect() const;

  HWND hwnd_ = nullptr;
  KeyboardFocus focus_;
  Scale scale_;
  std::unique_ptr<Fonts> fonts_;
  const desktop::Palette palette_{};
  desktop::OrvantisGUI* gui_ = nullptr;
  desktop::WindowState state_;
  HICON window_icon_ = nullptr;

  Label title_, description_, status_, device_, code_heading_, code_, qr_text_, browser_caption_, browser_address_,
      browser_qr_text_;
  FlatButton copy_, regenerate_, toggle_, settings_;

  // Layout, in client pixels.
  RECT divider_{}, status_card_{}, dot_{}, main_card_{}, code_container_{}, qr_{}, browser_qr_area_{};

  TrayIcon tray_;
  std::vector<std::unique_ptr<SettingsWindow>> settings_windows_;
  std::unique_ptr<UpdatePopup> popup_;
};

}  // namespace kb::win32
