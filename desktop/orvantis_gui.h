#pragma once

#include "desktop/observable_text.h"
#include "desktop/palette.h"
#include "desktop/ui_post.h"

#include <QColor>
#include <QImage>
#include <QLineEdit>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;

namespace kb {
class BridgeServer;
}

namespace kb::desktop {

// The small drawing area left of the status text: a filled circle with the
// bounding box (2, 2)-(10, 10) on the card colour.
class StatusDot : public QWidget {
 public:
  StatusDot(QColor background, QWidget* parent);
  void set_color(QColor color);
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor background_;
  QColor color_;
};

// The windowed mode's controller: owns the main window's widgets, the state
// shown in them, the tray icon and the running server's callbacks. One
// instance for the life of the process, on the UI thread.
class OrvantisGUI : public QObject {
 public:
  explicit OrvantisGUI(QWidget* root);
  ~OrvantisGUI() override;
  OrvantisGUI(const OrvantisGUI&) = delete;
  OrvantisGUI& operator=(const OrvantisGUI&) = delete;

  // Main window and pairing panel.
  void setup_ui();
  void draw_status_dot(const char* color);
  void update_pairing_display();
  void copy_pairing_code();
  void regenerate_pin();
  void open_settings();

  // Server control and status.
  void toggle_server();
  void on_server_started(std::int64_t port);
  void on_server_error(const std::string& error_msg);
  void on_client_connected(const std::string& ip);
  void on_client_disconnected(const std::string& ip);
  void update_device_display();

  // Tray icon and window lifecycle.
  static QImage create_tray_image();
  void setup_tray();
  void show_window();
  void hide_window();
  [[noreturn]] void quit_app();

  // State (UI thread).
  QWidget* const root;
  bool is_running = false;
  std::string connected_device = "None";
  ObservableText port_var;
  ObservableText password_var;
  std::optional<std::string> pairing_code;
  QPixmap qr_photo;
  QSystemTrayIcon* tray_icon = nullptr;
  QPointer<QLineEdit> port_entry_settings;
  QPointer<QLineEdit> pwd_entry_settings;

  const Palette palette;
  const char* bg_dark = palette.bg_dark;
  const char* bg_card = palette.bg_card;
  const char* border_color = palette.border_color;
  const char* accent_color = palette.accent_color;
  const char* fg_white = palette.fg_white;
  const char* fg_slate = palette.fg_slate;
  const char* status_red = palette.status_red;
  const char* status_green = palette.status_green;

  // Widgets (children of root).
  QFrame* status_card = nullptr;
  QFrame* status_indicator = nullptr;
  StatusDot* status_dot = nullptr;
  QLabel* status_lbl = nullptr;
  QLabel* device_lbl = nullptr;
  QPushButton* btn_toggle = nullptr;
  QPushButton* btn_settings = nullptr;
  QFrame* card = nullptr;
  QFrame* code_container = nullptr;
  QLabel* code_lbl = nullptr;
  QLabel* qr_lbl = nullptr;
  QPushButton* btn_copy = nullptr;
  QPushButton* btn_regenerate = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void load_window_icon();
  void stop_from_gui();
  void start_from_gui();
  std::shared_ptr<BridgeServer> make_bridge_server(std::int64_t port);
  void set_toggle_look(const char* background, const char* active);
  void set_settings_entries_enabled(bool enabled);
  void set_tray_title(const std::string& title);
  void show_connected_device(std::string device);
  // Posts `task` to the UI thread's event queue; safe from any thread.
  template <class F>
  void post(F task);
  // Runs an action of the window; a failure it does not expect ends only the
  // action, with an ERROR record.
  static void guarded(const std::function<void()>& action);

  // Every hand-off to the UI thread goes through here; closed first thing
  // in the destructor.
  const std::shared_ptr<UiPost> ui_post_ = std::make_shared<UiPost>(this);
  std::unique_ptr<QMenu> tray_menu_;
  // Identifies the start whose callbacks are still wanted; bumped whenever
  // the server is forgotten, so late reports of an earlier one are dropped.
  std::uint64_t server_generation_ = 0;
};

template <class F>
void OrvantisGUI::post(F task) {
  (*ui_post_)([task = std::move(task)]() mutable { guarded(task); });
}

// The machine's address for display; the loopback address when it cannot be
// found.
std::string local_ip();

}  // namespace kb::desktop
