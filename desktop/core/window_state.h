#pragma once

#include "desktop/core/picture.h"

#include <memory>
#include <string>

namespace kb::desktop {

// A label as it must look: its text and its text colour ("#RRGGBB"; empty
// for the toolkit's default colour).
struct LabelLook {
  std::string text;
  std::string color;
  bool operator==(const LabelLook&) const = default;
};

// A flat button as it must look. Its text is always `fg_white`; `active` is
// the background while it is held down (or under the pointer where the
// toolkit marks hovering).
struct ButtonLook {
  std::string text;
  std::string background;
  std::string active;
  bool enabled = true;
  bool operator==(const ButtonLook&) const = default;
};

// A QR code on display: the picture, or none (empty `picture`) with `text`
// in its place ("[QR Code Error]" after a failure, in the toolkit's default
// font and colour; empty for the stopped placeholder). A new picture is a new
// object, so a front-end may compare the pointers to skip redrawing.
struct QrLook {
  std::shared_ptr<const Picture> picture;
  std::string text;
};

// Everything the main window, its tray icon and the settings entries show,
// as the controller decided it. A front-end draws all of it after every
// OrvantisView::render; nothing else decides a text, a colour or whether a
// control can be used.
struct WindowState {
  // Status card.
  std::string status_dot;  // colour of the dot
  LabelLook status_lbl;    // "Status: Stopped" / "Status: Running (ws://ip:port)"
  LabelLook device_lbl;    // "Device Connected: ..."

  // Pairing panel: the secret (or the placeholder) and the companion app's QR
  // code of "{ip}:{port}:{secret}", 120 x 120.
  LabelLook code_lbl;
  QrLook qr_lbl;
  ButtonLook btn_copy;
  ButtonLook btn_regenerate;

  // The browser's QR code below the pairing panel's buttons: the page's
  // address with the secret in its fragment, a caption, and the address
  // without the secret (as selectable text). All empty for the placeholder.
  std::string browser_url;
  QrLook browser_qr;
  LabelLook browser_caption;
  LabelLook browser_address;

  // Button row.
  ButtonLook btn_toggle;
  ButtonLook btn_settings;

  // The tray icon's title (its tooltip).
  std::string tray_title;

  // The settings window's entries: whether they can be edited, and the
  // fields they are bound to (a write from elsewhere shows in the entry).
  bool settings_entries_enabled = true;
  std::string port_text;
  std::string password_text;
};

}  // namespace kb::desktop
