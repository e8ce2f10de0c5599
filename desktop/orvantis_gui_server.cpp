// OrvantisGUI's server control: the start/stop button, the server's
// callbacks and what the status card, pairing panel and tray then show.
#include "desktop/orvantis_gui.h"

#include "desktop/pairing_panel.h"
#include "desktop/port_field.h"
#include "desktop/server_control.h"
#include "desktop/settings_window.h"
#include "desktop/status_card.h"
#include "desktop/tray_controller.h"
#include "service/bridge_server.h"
#include "service/bridge_state.h"
#include "service/constants.h"
#include "service/logging.h"
#include "service/text.h"

namespace kb::desktop {

void OrvantisGUI::toggle_server() {
  if (is_running_) {
    stop_from_gui();
  } else {
    start_from_gui();
  }
}

void OrvantisGUI::stop_from_gui() {
  ++server_generation_;
  if (auto server = state_->bridge_server()) {
    server->stop();  // waits up to about a second
    state_->set_bridge_server(nullptr);
  }
  is_running_ = false;
  // Stopping ended every connection, including those whose end could not
  // be reported in time.
  show_connected_device("None");
  set_settings_entries_enabled(true);
  server_control_->show_start(true);
  status_card_->show_stopped();
  pairing_->show_placeholder();
  set_tray_title("KelvoroBridge (Stopped)");
  log::info("Server manually stopped from GUI.");
}

void OrvantisGUI::start_from_gui() {
  // A start is pending (pressed, not yet listening or failed): the press is
  // ignored, so there is never more than one server.
  if (state_->bridge_server()) return;

  std::int64_t port = 0;
  try {
    port = read_port_field(port_var_.get());
  } catch (const std::invalid_argument& e) {
    seam_.show_error(root_, "Invalid Input", std::string("Please check the port number:\n") + e.what());
    return;
  }
  state_->set_admin_password(std::string(trim(password_var_.get())));
  set_settings_entries_enabled(false);

  auto server = make_bridge_server(port);
  state_->set_bridge_server(server);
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
      state_, std::string(HOST), port,
      [post_if_current, this, port] { post_if_current([this, port] { on_server_started(port); }); },
      [post_if_current, this](const std::string& error) {
        post_if_current([this, error] { on_server_error(error); });
      },
      [post_if_current, this](const std::string& ip) { post_if_current([this, ip] { show_connected_device(ip); }); },
      [post_if_current, this](const std::string&) { post_if_current([this] { show_connected_device("None"); }); });
}

void OrvantisGUI::on_server_started(std::int64_t port) {
  is_running_ = true;
  server_control_->show_stop();
  status_card_->show_running(local_ip(), port);
  update_pairing_display();
  set_tray_title("KelvoroBridge (Running on port " + std::to_string(port) + ")");
  log::info("Server successfully listening on port " + std::to_string(port) + ". Auth secret loaded.");
}

void OrvantisGUI::on_server_error(const std::string& error_msg) {
  set_settings_entries_enabled(true);
  ++server_generation_;
  if (auto server = state_->bridge_server()) {
    server->stop();
    state_->set_bridge_server(nullptr);
  }
  seam_.show_error(root_, "Bridge Startup Failure",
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
  connected_device_ = std::move(device);
  update_device_display();
}

void OrvantisGUI::update_device_display() { status_card_->show_device(connected_device_); }

void OrvantisGUI::set_settings_entries_enabled(bool enabled) {
  if (settings_) settings_->set_entries_enabled(enabled);
}

void OrvantisGUI::set_tray_title(const std::string& title) { tray_->set_title(title); }

}  // namespace kb::desktop
