#pragma once

// The fixed texts of the windows, shared by every front-end. The texts that
// change with the state come with the WindowState instead; sizes and fonts
// are in metrics.h.

#include "desktop/build_info.h"

#include <string>

namespace kb::desktop::text {

// Main window.
inline constexpr const char* WINDOW_TITLE = "KelvoroBridge";
inline constexpr const char* WINDOW_ICON = "Logo.ico";
inline constexpr const char* HEADING = "KelvoroBridge";
inline constexpr const char* DESCRIPTION = "Control and connect securely to your PC";
inline constexpr const char* CODE_HEADING = "PAIRING PIN / PASSWORD";

// Settings window.
inline constexpr const char* SETTINGS_TITLE = "Settings";
inline constexpr const char* PORT_CAPTION = "Server Bind Port:";
inline constexpr const char* PASSWORD_CAPTION = "Admin Password (Optional):";
inline constexpr char PASSWORD_MASK = '*';
inline constexpr const char* ABOUT_HEADING = "About KelvoroBridge";
inline constexpr const char* CHECK_UPDATES = "Check for Updates";
// The about card's text under its heading.
inline std::string about_text() {
  return std::string("Version: ") + CURRENT_VERSION +
         "\nSecure Wi-Fi remote input bridge.\nDesigned for low latency control.";
}

// Tray icon.
inline constexpr const char* TRAY_ID = "KelvoroBridge";

}  // namespace kb::desktop::text
