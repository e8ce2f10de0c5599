#pragma once

#include "desktop/core/bridge_backend.h"
#include "desktop/core/desktop_seam.h"
#include "desktop/core/orvantis_view.h"
#include "desktop/core/palette.h"
#include "desktop/core/update_check.h"
#include "desktop/core/window_state.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kb::desktop {

// The tray menu's items, in order.
enum class TrayAction { show_gui, toggle_server, exit };
struct TrayMenuItem {
  const char* label;
  TrayAction action;
  bool is_default;  // also run when the icon itself is activated
};
const std::vector<TrayMenuItem>& tray_menu_items();

// The windowed mode's controller: the main window's state and every decision
// behind its controls, without a toolkit. A front-end implements
// OrvantisView, builds the controller once its widgets exist, forwards the
// user's actions to the methods below and draws what the controller renders.
// UI thread only, except where a method says otherwise. `view`, `seam` and
// `backend` must outlive it; `update_site` says where each update check asks.
class OrvantisGUI {
 public:
  // Loads the secret, sets the start values and renders the first state:
  // the PIN and its QR codes on show although the server is stopped.
  OrvantisGUI(OrvantisView& view, DesktopSeam& seam, BridgeBackend& backend, UpdateSiteSource update_site);
  // Stops a running server; late reports of it go nowhere.
  ~OrvantisGUI();
  OrvantisGUI(const OrvantisGUI&) = delete;
  OrvantisGUI& operator=(const OrvantisGUI&) = delete;

  // ---- pairing panel ----
  // Shows the effective secret (the trimmed password field, else the shared
  // secret), the companion QR of "{ip}:{port}:{secret}" and the browser QR
  // for the shown port (the field's, or 8766 when it is not a valid port).
  void update_pairing_display();
  // Copies the shown secret, with the "Copied" dialog; nothing when none.
  void copy_pairing_code();
  // A new PIN in use at once, saved to the secret file, then shown.
  void regenerate_pin();

  // ---- settings fields (the settings window's entries write them) ----
  // Each write refreshes the pairing panel, also one that keeps the value.
  void set_port_text(const std::string& text);
  void set_password_text(const std::string& text);
  void open_settings();

  // ---- server control and status ----
  // Starts (after validating the port: "Invalid Input") or stops the server.
  // A press while a start is pending does nothing.
  void toggle_server();
  void on_server_started(std::int64_t port);
  void on_server_error(const std::string& error_msg);
  // The connection observers' effect on the UI thread: the device slot
  // (the latest report wins).
  void on_client_connected(const std::string& ip);
  void on_client_disconnected(const std::string& ip);
  void update_device_display();

  // ---- tray icon and window lifecycle ----
  // A tray menu item or the icon's own activation (TrayAction::show_gui).
  void on_tray_action(TrayAction action);
  void show_window();
  // The main window's close request: withdraws it with the notification
  // when a tray shows the icon; without one, asks whether to exit instead.
  void hide_window();
  // Stops the server, removes the tray icon and ends the event loop.
  void quit_app();

  // ---- update check ----
  // Opens the waiting popup and sends the request; its reply goes to
  // run_check.
  void check_for_updates();
  // The reply's outcome: closes the popup, then posts the dialog.
  void run_check(const HttpsReply& reply);
  // The newer-version question; yes opens `download_url`.
  void prompt_update(const std::string& latest_version, const std::string& download_url);

  // ---- state, read-only ----
  bool is_running() const { return is_running_; }
  const std::string& connected_device() const { return connected_device_; }
  const std::string& port_var() const { return port_var_; }
  const std::string& password_var() const { return password_var_; }
  const std::optional<std::string>& pairing_code() const { return pairing_code_; }
  // Whether a start has been pressed and has not yet reported.
  bool start_pending() const;
  const WindowState& state() const { return state_; }
  const Palette& palette() const { return palette_; }

 private:
  class PostGate;

  void stop_from_gui();
  void start_from_gui();
  void show_placeholder();
  void show_connected_device(std::string device);
  void render();
  // Posts `task` to the UI thread while this controller lives; safe from any
  // thread.
  void post(std::function<void()> task);

  OrvantisView& view_;
  DesktopSeam& seam_;
  BridgeBackend& backend_;
  const UpdateSiteSource update_site_;
  const Palette palette_;
  bool is_running_ = false;
  std::string connected_device_ = "None";
  std::string port_var_;
  std::string password_var_;
  std::optional<std::string> pairing_code_;
  WindowState state_;
  // Identifies the start whose reports are still wanted; bumped whenever the
  // server is forgotten, so late reports of an earlier one are dropped.
  std::uint64_t server_generation_ = 0;
  const std::shared_ptr<PostGate> gate_;
};

}  // namespace kb::desktop
