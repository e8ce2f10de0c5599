#pragma once

// The fixed texts and sizes of the windows, shared by every front-end. The
// texts that change with the state come with the WindowState instead.

namespace kb::desktop::text {

// Main window.
inline constexpr const char* WINDOW_TITLE = "KelvoroBridge";
inline constexpr int WINDOW_WIDTH = 420;
inline constexpr int WINDOW_HEIGHT = 720;
inline constexpr const char* WINDOW_ICON = "Logo.ico";
inline constexpr const char* HEADING = "KelvoroBridge";
inline constexpr const char* DESCRIPTION = "Control and connect securely to your PC";
inline constexpr const char* CODE_HEADING = "PAIRING PIN / PASSWORD";

// Settings window.
inline constexpr const char* SETTINGS_TITLE = "Settings";
inline constexpr int SETTINGS_WIDTH = 420;
inline constexpr int SETTINGS_HEIGHT = 510;
inline constexpr const char* PORT_CAPTION = "Server Bind Port:";
inline constexpr const char* PASSWORD_CAPTION = "Admin Password (Optional):";
inline constexpr char PASSWORD_MASK = '*';
inline constexpr const char* ABOUT_HEADING = "About KelvoroBridge";
inline constexpr const char* CHECK_UPDATES = "Check for Updates";

// Update popup.
inline constexpr int POPUP_WIDTH = 320;
inline constexpr int POPUP_HEIGHT = 120;

// Tray icon.
inline constexpr const char* TRAY_ID = "KelvoroBridge";

}  // namespace kb::desktop::text
