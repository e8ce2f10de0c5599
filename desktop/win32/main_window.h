#pragma once

#include "desktop/core/orvantis_gui.h"
#include "desktop/core/orvantis_view.h"
#include "desktop/win32/base_window.h"
#include "desktop/win32/flat_button.h"
#include "desktop/win32/fonts.h"
#include "desktop/win32/gdi.h"
#include "desktop/win32/label.h"
#include "desktop/win32/tray_icon.h"
#include "desktop/win32/tray_picture.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <vector>

namespace kb::win32 {

class SettingsWindow;
class UpdatePopup;
class Win32Seam;

// The main window: it draws what the controller (OrvantisGUI, which it owns)
// renders and forwards the user's actions to it, and holds the tray icon.
// Built hidden; `seam` and `backend` must outlive it. UI thread only.
class MainWindow final : public desktop::OrvantisView, public BaseWindow<MainWindow> {
 public:
  MainWindow(Win32Seam& seam, desktop::BridgeBackend& backend, desktop::UpdateSiteSource update_site);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The window that dialogs belong to: the update popup, a settings window,
  // or the main window, whichever is in front.
  HWND dialog_owner() const;

  const Fonts& fonts() const { return *fonts_; }
  const Scale& scale() const { return scale_; }
  const desktop::WindowState& state() const { return state_; }
  desktop::OrvantisGUI& controller() { return *gui_; }
  const desktop::Palette& colours() const { return palette_; }
  // The windows' icon, or none.
  HICON window_icon() const { return window_icon_; }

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
  friend class BaseWindow<MainWindow>;
  static WindowClass window_class();
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  void create_controls();
  void layout();
  // The steps of layout(), top to bottom.
  void apply_fonts();
  int layout_header();
  int layout_status_card(int y);
  int layout_button_row();
  void layout_pairing_panel();
  void layout_browser_code();
  // The scaled side margin and window width.
  int s_side() const;
  int s_width() const;
  void paint();
  void on_command(int id);
  void setup_tray();
  void on_dpi_changed(UINT dpi, const RECT& suggested);
  // The browser QR code's picture area, for painting and invalidating.
  RECT browser_qr_rect() const;

  Scale scale_;
  std::unique_ptr<Fonts> fonts_;
  const desktop::Palette palette_{};
  desktop::WindowState state_;
  HICON window_icon_ = nullptr;

  Label title_, description_, status_, device_, code_heading_, code_, qr_text_, browser_caption_, browser_address_,
      browser_qr_text_;
  FlatButton copy_, regenerate_, toggle_, settings_;

  // Layout, in client pixels.
  RECT divider_{}, status_card_{}, dot_{}, main_card_{}, code_container_{}, qr_{}, browser_qr_area_{};

  std::unique_ptr<TrayPicture> tray_picture_;
  TrayIcon tray_;
  std::vector<std::unique_ptr<SettingsWindow>> settings_windows_;
  std::unique_ptr<UpdatePopup> popup_;

  // Last: built once the window and its controls exist, gone before them.
  std::unique_ptr<desktop::OrvantisGUI> gui_;
};

}  // namespace kb::win32
