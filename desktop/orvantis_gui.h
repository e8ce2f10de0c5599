#pragma once

#include "desktop/desktop_seam.h"
#include "desktop/palette.h"
#include "desktop/text_var.h"
#include "desktop/ui_post.h"

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QLabel;
class QLineEdit;
class QPushButton;
class QSystemTrayIcon;
class QWidget;

namespace kb {
class BridgeServer;
class BridgeState;
}

namespace kb::desktop {

class PairingPanel;
class ServerControl;
class SettingsWindow;
class StatusCard;
class StatusDot;
class TrayController;

// The windowed mode's controller: builds the main window on `root` from its
// parts (status card, pairing panel, button row, tray) and runs the server
// behind the start/stop button. One instance for the life of the process, on
// the UI thread. Dialogs, the clipboard and the browser go through `seam`,
// which must outlive it.
class OrvantisGUI : public QObject {
  Q_OBJECT

 public:
  // `state` is the bridge state the program made at start-up.
  OrvantisGUI(QWidget* root, DesktopSeam& seam, std::shared_ptr<BridgeState> state);
  ~OrvantisGUI() override;

  // Main window and pairing panel.
  void draw_status_dot(const char* color);
  void update_pairing_display();
  void copy_pairing_code();
  void regenerate_pin();
  void open_settings();

  // Server control and status.
  void toggle_server();
  void on_server_started(std::int64_t port);
  void on_server_error(const std::string& error_msg);
  // Connection observers: safe from any thread, they post to the UI thread.
  void on_client_connected(const std::string& ip);
  void on_client_disconnected(const std::string& ip);
  void update_device_display();

  // Tray icon and window lifecycle.
  static QImage create_tray_image();
  void show_window();
  void hide_window();
  [[noreturn]] void quit_app();

  // State, read-only from outside.
  QWidget* root() const { return root_; }
  bool is_running() const { return is_running_; }
  const std::string& connected_device() const { return connected_device_; }
  TextVar& port_var() { return port_var_; }
  TextVar& password_var() { return password_var_; }
  const std::optional<std::string>& pairing_code() const { return pairing_code_; }
  const QPixmap& qr_photo() const;
  QSystemTrayIcon* tray_icon() const;
  // The entries of the most recently opened settings window; null once it
  // has closed.
  QLineEdit* port_entry_settings() const;
  QLineEdit* pwd_entry_settings() const;
  const Palette& palette() const { return palette_; }

  // The main window's parts.
  StatusCard* status_card() const { return status_card_; }
  StatusDot* status_dot() const;
  QLabel* status_lbl() const;
  QLabel* device_lbl() const;
  QWidget* card() const { return card_; }
  PairingPanel* code_container() const { return pairing_; }
  QLabel* code_lbl() const;
  QLabel* qr_lbl() const;
  QPushButton* btn_copy() const;
  QPushButton* btn_regenerate() const;
  QPushButton* btn_toggle() const;
  QPushButton* btn_settings() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void load_window_icon();
  void setup_ui();
  void setup_tray();
  void stop_from_gui();
  void start_from_gui();
  std::shared_ptr<BridgeServer> make_bridge_server(std::int64_t port);
  void set_settings_entries_enabled(bool enabled);
  void set_tray_title(const std::string& title);
  void show_connected_device(std::string device);
  // Posts `task` to the UI thread's event queue; safe from any thread.
  template <class F>
  void post(F task);
  // Runs an action of the window; a failure it does not expect ends only the
  // action, with an ERROR record.
  static void guarded(const std::function<void()>& action);
  // Connects `signal` of `sender` to `action`, run guarded.
  template <class Sender, class Signal>
  void on(Sender* sender, Signal signal, void (OrvantisGUI::*action)());

  QWidget* const root_;
  DesktopSeam& seam_;
  const std::shared_ptr<BridgeState> state_;
  const Palette palette_;
  bool is_running_ = false;
  std::string connected_device_ = "None";
  TextVar port_var_;
  TextVar password_var_;
  std::optional<std::string> pairing_code_;

  StatusCard* status_card_ = nullptr;
  QWidget* card_ = nullptr;
  PairingPanel* pairing_ = nullptr;
  ServerControl* server_control_ = nullptr;
  TrayController* tray_ = nullptr;
  QPointer<SettingsWindow> settings_;

  // Every hand-off to the UI thread goes through here; closed first thing
  // in the destructor.
  const std::shared_ptr<UiPost> ui_post_ = std::make_shared<UiPost>(this);
  // Identifies the start whose callbacks are still wanted; bumped whenever
  // the server is forgotten, so late reports of an earlier one are dropped.
  std::uint64_t server_generation_ = 0;
};

template <class F>
void OrvantisGUI::post(F task) {
  (*ui_post_)([task = std::move(task)]() mutable { guarded(task); });
}

template <class Sender, class Signal>
void OrvantisGUI::on(Sender* sender, Signal signal, void (OrvantisGUI::*action)()) {
  connect(sender, signal, this, [this, action] { guarded([this, action] { (this->*action)(); }); });
}

// The machine's address for display; the loopback address when it cannot be
// found.
std::string local_ip();

}  // namespace kb::desktop
