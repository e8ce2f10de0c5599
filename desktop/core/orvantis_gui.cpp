// OrvantisGUI: construction, the pairing panel, the settings fields, the
// window's lifecycle and the update check.
#include "desktop/core/orvantis_gui.h"

#include "desktop/build_info.h"
#include "desktop/core/browser_link.h"
#include "desktop/core/pictures.h"
#include "desktop/core/port_field.h"
#include "desktop/core/post_gate.h"
#include "desktop/core/update_check.h"
#include "service/constants.h"
#include "service/credentials.h"
#include "service/logging.h"
#include "service/text.h"

#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace kb::desktop {

namespace {

using namespace std::string_literals;

QrLook qr_look(Picture (*make)(std::string_view), const std::string& text) {
  try {
    auto picture = std::make_shared<const Picture>(make(text));
    if (picture->empty()) throw std::runtime_error("the picture could not be created");
    return {std::move(picture), {}};
  } catch (const std::exception& e) {
    log::error("Failed to generate QR code: "s + e.what());
    return {nullptr, "[QR Code Error]"};
  }
}

}  // namespace

const std::vector<TrayMenuItem>& tray_menu_items() {
  static const std::vector<TrayMenuItem> items = {
      {"Show GUI", TrayAction::show_gui, true},
      {"Toggle Server", TrayAction::toggle_server, false},
      {"Exit", TrayAction::exit, false},
  };
  return items;
}

OrvantisGUI::OrvantisGUI(OrvantisView& view, DesktopSeam& seam, BridgeBackend& backend,
                         UpdateSiteSource update_site)
    : view_(view),
      seam_(seam),
      backend_(backend),
      update_site_(std::move(update_site)),
      port_var_(std::to_string(DEFAULT_PORT)),
      gate_(std::make_shared<PostGate>(seam)) {
  backend_.load_or_generate_secret();
  const Palette& p = palette_;
  state_.status_dot = p.status_red;
  state_.status_lbl = {"Status: Stopped", p.fg_slate};
  state_.device_lbl = {"Device Connected: None", p.fg_slate};
  state_.btn_copy = {"Copy PIN / Password", p.plain_button, p.plain_active, false};
  state_.btn_regenerate = {"Regenerate PIN", p.plain_button, p.plain_active, true};
  state_.btn_toggle = {"Start Bridge Server", p.accent_color, p.start_active, true};
  state_.btn_settings = {"Settings \u2699", p.plain_button, p.plain_active, true};
  state_.tray_title = "KelvoroBridge (Stopped)";
  state_.settings_entries_enabled = true;
  state_.port_text = port_var_;
  state_.password_text = password_var_;
  show_placeholder();
  // The PIN and its QR codes are on show from the start, the server stopped.
  update_pairing_display();
}

OrvantisGUI::~OrvantisGUI() {
  gate_->close();
  ++server_generation_;
  backend_.stop_server();
}

void OrvantisGUI::post(std::function<void()> task) {
  gate_->post([gate = gate_, task = std::move(task)] {
    if (gate->open()) guarded(task);
  });
}

void OrvantisGUI::render() { view_.render(state_); }

// ---- pairing panel ----

void OrvantisGUI::update_pairing_display() {
  guarded([&] {
    const std::string password(trim(password_var_));
    pairing_code_ = password.empty() ? backend_.shared_secret() : password;
    const std::int64_t port = shown_port(port_var_);
    const std::string ip = backend_.local_ip();
    state_.code_lbl = {*pairing_code_, palette_.fg_white};
    state_.btn_copy.enabled = true;
    state_.qr_lbl = qr_look(qr_picture, pairing_text(ip, port, *pairing_code_));
    state_.browser_url = browser_url(ip, port, *pairing_code_);
    state_.browser_qr = qr_look(browser_qr_picture, state_.browser_url);
    state_.browser_caption = {BROWSER_CAPTION, palette_.fg_slate};
    state_.browser_address = {browser_address(ip, port), palette_.fg_white};
    render();
  });
}

void OrvantisGUI::show_placeholder() {
  state_.code_lbl = {"Start server to show pairing code", palette_.placeholder};
  state_.qr_lbl = {};
  state_.btn_copy.enabled = false;
  state_.browser_url.clear();
  state_.browser_qr = {};
  state_.browser_caption = {};
  state_.browser_address = {};
}

void OrvantisGUI::copy_pairing_code() {
  guarded([&] {
    if (!pairing_code_ || pairing_code_->empty()) return;
    seam_.set_clipboard(*pairing_code_);
    seam_.show_info("Copied", "Pairing Code copied to clipboard!");
  });
}

void OrvantisGUI::regenerate_pin() {
  guarded([&] {
    // The next AUTH is compared with the new secret at once.
    const std::string secret = backend_.generate_secret();
    backend_.set_shared_secret(secret);
    try {
      backend_.save_secret(secret);
      log::info("Regenerated 8-digit shared secret");
    } catch (const std::exception& e) {
      log::error("Could not save regenerated secret: "s + e.what());
    }
    update_pairing_display();
  });
}

// ---- settings ----

void OrvantisGUI::set_port_text(const std::string& text) {
  guarded([&] {
    port_var_ = text;
    state_.port_text = text;
    update_pairing_display();
  });
}

void OrvantisGUI::set_password_text(const std::string& text) {
  guarded([&] {
    password_var_ = text;
    state_.password_text = text;
    update_pairing_display();
  });
}

void OrvantisGUI::open_settings() {
  guarded([&] {
    // The entries' state is decided once, as the window opens.
    state_.settings_entries_enabled = !is_running_;
    render();
    view_.open_settings_window();
  });
}

// ---- tray and window lifecycle ----

void OrvantisGUI::on_tray_action(TrayAction action) {
  guarded([&] {
    switch (action) {
      case TrayAction::show_gui:
        show_window();
        return;
      case TrayAction::toggle_server:
        // After the menu has closed.
        post([this] { toggle_server(); });
        return;
      case TrayAction::exit:
        quit_app();
        return;
    }
  });
}

void OrvantisGUI::show_window() {
  guarded([&] {
    post([this] { view_.show_window(); });
  });
}

void OrvantisGUI::hide_window() {
  guarded([&] {
    if (!view_.tray_docked()) {
      // Hidden without a tray, the window could not be shown again, nor the
      // program ended from itself: offer to exit instead, or keep it shown.
      if (seam_.ask_yes_no("KelvoroBridge",
                           "No system tray is available, so KelvoroBridge cannot keep running in the background."
                           "\n\nExit KelvoroBridge?")) {
        quit_app();
      }
      return;
    }
    view_.withdraw_window();
    view_.show_tray_notification(
        "Minimized to System Tray",
        "KelvoroBridge is running in the background. Double-click the icon to restore the window.");
  });
}

void OrvantisGUI::quit_app() {
  guarded([&] {
    log::info("Exiting app completely...");
    ++server_generation_;
    backend_.stop_server();
    view_.remove_tray_icon();
    view_.quit();
  });
}

// ---- update check ----

void OrvantisGUI::check_for_updates() {
  guarded([&] {
    view_.show_update_popup(UPDATE_POPUP_TITLE, UPDATE_POPUP_TEXT);
    HttpsRequest request;
    try {
      request = manifest_request(update_site_());
    } catch (const std::exception& e) {
      run_check({false, {}, e.what()});
      return;
    }
    const std::shared_ptr<PostGate> gate = gate_;
    seam_.https_get(request, [this, gate](HttpsReply reply) {
      if (gate->open()) guarded([&] { run_check(reply); });
    });
  });
}

void OrvantisGUI::run_check(const HttpsReply& reply) {
  guarded([&] {
    view_.close_update_popup();
    std::string failure;
    const UpdateDialog dialog = update_outcome(reply, CURRENT_VERSION, update_site_().home_page, &failure);
    if (!failure.empty()) log::error("Error checking for updates: " + failure);
    post([this, dialog] {
      switch (dialog.kind) {
        case UpdateDialog::question:
          prompt_update(dialog.latest_version, dialog.download_url);
          return;
        case UpdateDialog::info:
          seam_.show_info(dialog.title, dialog.message);
          return;
        case UpdateDialog::error:
          seam_.show_error(dialog.title, dialog.message);
          return;
        case UpdateDialog::none:
          return;
      }
    });
  });
}

void OrvantisGUI::prompt_update(const std::string& latest_version, const std::string& download_url) {
  guarded([&] {
    const UpdateDialog dialog = newer_version_question(latest_version, download_url);
    if (!seam_.ask_yes_no(dialog.title, dialog.message)) return;
    try {
      seam_.open_url(download_url);
    } catch (const std::exception& e) {
      log::error("Failed to open download URL: "s + e.what());
    }
  });
}

}  // namespace kb::desktop
