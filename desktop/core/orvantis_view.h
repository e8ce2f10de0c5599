#pragma once

#include "desktop/core/window_state.h"

#include <string>

namespace kb::desktop {

// The main window as a front-end draws it, for the controller (OrvantisGUI).
// UI thread only. The front-end forwards the user's actions to the
// controller's methods and draws what render() hands it.
class OrvantisView {
 public:
  virtual ~OrvantisView() = default;

  // Draws the whole state: labels, colours, buttons, QR pictures, the tray
  // title and the settings entries (of every settings window still open).
  virtual void render(const WindowState& state) = 0;

  // Shows the main window again (from hidden or minimised), raised, with the
  // input focus.
  virtual void show_window() = 0;
  // Withdraws the main window: off the screen and the task bar.
  virtual void withdraw_window() = 0;

  // Whether a tray shows the icon, so a withdrawn window can be brought back.
  virtual bool tray_docked() const = 0;
  // A balloon from the tray icon; nothing when there is none.
  virtual void show_tray_notification(const std::string& title, const std::string& message) = 0;
  // Takes the tray icon away (at exit).
  virtual void remove_tray_icon() = 0;

  // Opens a new settings window belonging to the main window, modal to it
  // only; its entries take the state of the last render().
  virtual void open_settings_window() = 0;

  // The update check's waiting popup, centred over the main window,
  // borderless, modal to it only. Closing a closed popup does nothing.
  virtual void show_update_popup(const std::string& title, const std::string& message) = 0;
  virtual void close_update_popup() = 0;

  // Ends the event loop; the program then ends with status 0.
  virtual void quit() = 0;
};

}  // namespace kb::desktop
