// OrvantisGUI's server control: the start/stop button, the server's reports
// and what the status card, pairing panel and tray title then show.
#include "desktop/core/orvantis_gui.h"

#include "desktop/core/port_field.h"
#include "desktop/core/post_gate.h"
#include "service/logging.h"
#include "service/text.h"

#include <exception>
#include <stdexcept>

namespace kb::desktop {

bool OrvantisGUI::start_pending() const { return !is_running_ && backend_.has_server(); }

void OrvantisGUI::toggle_server() {
  guarded([&] {
    if (is_running_) {
      stop_from_gui();
    } else {
      start_from_gui();
    }
  });
}

void OrvantisGUI::stop_from_gui() {
  ++server_generation_;
  backend_.stop_server();  // waits up to about a second
  is_running_ = false;
  // Stopping ended every connection, including those whose end could not be
  // reported in time.
  connected_device_ = "None";
  state_.device_lbl = {"Device Connected: None", palette_.fg_slate};
  state_.settings_entries_enabled = true;
  state_.btn_toggle = {"Start Bridge Server", palette_.accent_color, palette_.indigo_active, true};
  state_.status_dot = palette_.status_red;
  state_.status_lbl = {"Status: Stopped", palette_.fg_slate};
  show_placeholder();
  state_.tray_title = "KelvoroBridge (Stopped)";
  render();
  log::info("Server manually stopped from GUI.");
}

void OrvantisGUI::start_from_gui() {
  // A start is pending (pressed, not yet listening or failed): the press is
  // ignored, so there is never more than one server.
  if (backend_.has_server()) return;

  std::int64_t port = 0;
  try {
    port = read_port_field(port_var_);
  } catch (const std::invalid_argument& e) {
    seam_.show_error("Invalid Input", std::string("Please check the port number:\n") + e.what());
    return;
  }
  backend_.set_admin_password(std::string(trim(password_var_)));
  state_.settings_entries_enabled = false;
  render();

  // The reports arrive on the service thread and only post to the UI thread,
  // through the gate: a server can report after the controller has gone.
  // On the UI thread, each counts only while this start is the current one.
  const std::uint64_t generation = ++server_generation_;
  auto if_current = [gate = gate_, this, generation](auto task) {
    gate->post([gate, this, generation, task = std::move(task)]() mutable {
      if (gate->open() && generation == server_generation_) guarded(task);
    });
  };
  ServerCallbacks callbacks;
  callbacks.started = [if_current, this, port] { if_current([this, port] { on_server_started(port); }); };
  callbacks.error = [if_current, this](const std::string& error) {
    if_current([this, error] { on_server_error(error); });
  };
  callbacks.connected = [if_current, this](const std::string& ip) {
    if_current([this, ip] { on_client_connected(ip); });
  };
  callbacks.disconnected = [if_current, this](const std::string& ip) {
    if_current([this, ip] { on_client_disconnected(ip); });
  };
  try {
    backend_.start_server(port, std::move(callbacks));
  } catch (const std::exception& e) {
    // Only creating the service thread can fail here; it is reported like a
    // failed start.
    log::error(std::string("Error in server loop: ") + e.what());
    on_server_error(e.what());
  }
}

void OrvantisGUI::on_server_started(std::int64_t port) {
  guarded([&] {
    is_running_ = true;
    state_.btn_toggle = {"Stop Bridge Server", palette_.stop_bg, palette_.stop_active, true};
    state_.status_dot = palette_.status_green;
    state_.status_lbl = {"Status: Running (ws://" + backend_.local_ip() + ":" + std::to_string(port) + ")",
                         palette_.status_green};
    state_.tray_title = "KelvoroBridge (Running on port " + std::to_string(port) + ")";
    update_pairing_display();  // renders
    log::info("Server successfully listening on port " + std::to_string(port) + ". Auth secret loaded.");
  });
}

void OrvantisGUI::on_server_error(const std::string& error_msg) {
  guarded([&] {
    state_.settings_entries_enabled = true;
    render();
    ++server_generation_;
    backend_.stop_server();
    seam_.show_error("Bridge Startup Failure",
                     "Could not bind to port:\n" + error_msg + "\n\nTry using a different port number.");
    log::error("Server startup failed: " + error_msg);
  });
}

void OrvantisGUI::on_client_connected(const std::string& ip) {
  guarded([&] { show_connected_device(ip); });
}

void OrvantisGUI::on_client_disconnected(const std::string&) {
  guarded([&] { show_connected_device("None"); });
}

void OrvantisGUI::show_connected_device(std::string device) {
  connected_device_ = std::move(device);
  update_device_display();
}

void OrvantisGUI::update_device_display() {
  guarded([&] {
    if (!connected_device_.empty() && connected_device_ != "None") {
      state_.device_lbl = {"Device Connected: " + connected_device_, palette_.status_green};
    } else {
      state_.device_lbl = {"Device Connected: None", palette_.fg_slate};
    }
    render();
  });
}

}  // namespace kb::desktop
