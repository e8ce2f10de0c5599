#pragma once

// The window classes and control identifiers of the Win32 windows. Tests find
// the windows and their controls through these.
namespace kb::win32::ids {

inline constexpr const wchar_t* MAIN_CLASS = L"KelvoroBridgeMain";
inline constexpr const wchar_t* SETTINGS_CLASS = L"KelvoroBridgeSettings";
inline constexpr const wchar_t* POPUP_CLASS = L"KelvoroBridgePopup";
inline constexpr const wchar_t* TRAY_CLASS = L"KelvoroBridgeTray";

// Main window.
inline constexpr int TITLE = 101;
inline constexpr int DESCRIPTION = 102;
inline constexpr int STATUS = 103;
inline constexpr int DEVICE = 104;
inline constexpr int CODE_HEADING = 105;
inline constexpr int CODE = 106;
inline constexpr int QR_TEXT = 107;
inline constexpr int COPY = 108;
inline constexpr int REGENERATE = 109;
inline constexpr int BROWSER_CAPTION = 110;
inline constexpr int BROWSER_ADDRESS = 111;
inline constexpr int BROWSER_QR_TEXT = 112;
inline constexpr int TOGGLE = 113;
inline constexpr int SETTINGS = 114;

// Settings window.
inline constexpr int SETTINGS_TITLE = 201;
inline constexpr int PORT_CAPTION = 202;
inline constexpr int PORT = 203;
inline constexpr int PASSWORD_CAPTION = 204;
inline constexpr int PASSWORD = 205;
inline constexpr int ABOUT_HEADING = 206;
inline constexpr int ABOUT_TEXT = 207;
inline constexpr int CHECK_UPDATES = 208;

// Update popup.
inline constexpr int POPUP_TEXT = 301;

// Tray menu commands: the item's index in the core's menu plus this.
inline constexpr int TRAY_COMMAND_BASE = 401;

}  // namespace kb::win32::ids
