// Server control and status: the start/stop button, the server's callbacks
// and the status card.
#include "desktop/orvantis_gui.h"
#include "desktop/port_field.h"
#include "desktop/ui_style.h"
#include "platform/dialogs.h"
#include "service/bridge_server.h"
#include "service/bridge_state.h"
#include "service/constants.h"
#include "service/logging.h"
#include "service/text.h"

#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>

namespace kb::desktop {

void OrvantisGUI::toggle_server() {
  if (is_running) {
    stop_from_gui();
  } else {
    start_from_gui();
  }
}

void OrvantisGUI::stop_from_gui() {
  ++server_generation_;
  if (auto server = state::bridge_server()) {
    server->stop();  // waits up to about a second
    state::set_bridge_server(nullptr);
  }
  is_running = false;
  // Stopping ended every connection, including those whose end could not
  // be reported in time.
  connected_device = "None";
  update_device_display();
  set_settings_entries_enabled(true);
  btn_toggle->setText(QStringLiteral("Start Bridge Server"));
  set_toggle_look(accent_color, "#4F46E5");
  draw_status_dot(status_red);
  status_lbl->setText(QStringLiteral("Status: Stopped"));
  set_label_colors(status_lbl, fg_slate, bg_card);
  code_lbl->setText(QStringLiteral("Start server to show pairing code"));
  set_label_colors(code_lbl, "#64748B", bg_dark);
  qr_lbl->setPixmap(QPixmap());
  qr_lbl->setText(QString());
  btn_copy->setEnabled(false);
  set_tray_title("KelvoroBridge (Stopped)");
  log::info("Server manually stopped from GUI.");
}

void OrvantisGUI::start_from_gui() {
  // A start is pending (pressed, not yet listening or failed): the press is
  // ignored, so there is never more than one server.
  if (state::bridge_server()) return;

  std::int64_t port = 0;
  try {
    port = read_port_field(port_var.get());
  } catch (const std::invalid_argument& e) {
    platform::desktop_seam().show_error(root, "Invalid Input", std::string("Please check the port number:\n") + e.what());
    return;
  }
  state::set_admin_password(std::string(trim(password_var.get())));
  set_settings_entries_enabled(false);

  auto server = make_bridge_server(port);
  state::set_bridge_server(server);
  try {
    server->start();
  } catch (const std::exception& e) {
    // Only creating the service thread can fail here; it is reported like
    // a failed start.
    log::error(std::string("Error in server loop: ") + e.what());
    on_server_error(e.what());
  }
}

std::shared_ptr<BridgeServer> OrvantisGUI::make_bridge_server(std::int64_t port) {
  // The callbacks run on the service thread and only post to the UI thread,
  // through the guard, since a server left running by an overrun stop can
  // report after the window is gone. Each report counts only while this start
  // is the current one.
  const std::uint64_t generation = ++server_generation_;
  const auto current = [this, generation] { return generation == server_generation_; };
  const std::shared_ptr<UiPost> to_ui = ui_post_;
  auto post_if_current = [to_ui, current](auto task) {
    (*to_ui)([current, task = std::move(task)]() mutable {
      if (current()) guarded(task);
    });
  };
  return std::make_shared<BridgeServer>(
      std::string(HOST), port, [post_if_current, this, port] { post_if_current([this, port] { on_server_started(port); }); },
      [post_if_current, this](const std::string& error) {
        post_if_current([this, error] { on_server_error(error); });
      },
      [post_if_current, this](const std::string& ip) { post_if_current([this, ip] { show_connected_device(ip); }); },
      [post_if_current, this](const std::string&) { post_if_current([this] { show_connected_device("None"); }); });
}

void OrvantisGUI::on_server_started(std::int64_t port) {
  is_running = true;
  btn_toggle->setText(QStringLiteral("Stop Bridge Server"));
  set_toggle_look("#DC2626", "#B91C1C");
  draw_status_dot(status_green);
  const std::string ip = local_ip();
  status_lbl->setText(QString::fromStdString("Status: Running (ws://" + ip + ":" + std::to_string(port) + ")"));
  set_label_colors(status_lbl, status_green, bg_card);
  update_pairing_display();
  set_tray_title("KelvoroBridge (Running on port " + std::to_string(port) + ")");
  log::info("Server successfully listening on port " + std::to_string(port) + ". Auth secret loaded.");
}

void OrvantisGUI::on_server_error(const std::string& error_msg) {
  set_settings_entries_enabled(true);
  ++server_generation_;
  if (auto server = state::bridge_server()) {
    server->stop();
    state::set_bridge_server(nullptr);
  }
  platform::desktop_seam().show_error(root, "Bridge Startup Failure",
                                      "Could not bind to port:\n" + error_msg + "\n\nTry using a different port number.");
  log::error("Server startup failed: " + error_msg);
}

void OrvantisGUI::on_client_connected(const std::string& ip) {
  post([this, ip] { show_connected_device(ip); });
}

void OrvantisGUI::on_client_disconnected(const std::string&) {
  post([this] { show_connected_device("None"); });
}

void OrvantisGUI::show_connected_device(std::string device) {
  connected_device = std::move(device);
  update_device_display();
}

void OrvantisGUI::update_device_display() {
  if (!device_lbl) return;
  if (!connected_device.empty() && connected_device != "None") {
    device_lbl->setText(QString::fromStdString("Device Connected: " + connected_device));
    set_label_colors(device_lbl, status_green, bg_card);
  } else {
    device_lbl->setText(QStringLiteral("Device Connected: None"));
    set_label_colors(device_lbl, fg_slate, bg_card);
  }
}

void OrvantisGUI::set_settings_entries_enabled(bool enabled) {
  // Each entry on its own: either may have been destroyed with its window.
  if (port_entry_settings) port_entry_settings->setEnabled(enabled);
  if (pwd_entry_settings) pwd_entry_settings->setEnabled(enabled);
}

void OrvantisGUI::set_tray_title(const std::string& title) {
  if (tray_icon) tray_icon->setToolTip(QString::fromStdString(title));
}

}  // namespace kb::desktop
