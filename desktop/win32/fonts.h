#pragma once

#include "desktop/win32/gdi.h"

#include <windows.h>

namespace kb::win32 {

// The fonts of the windows at one DPI.
struct Fonts {
  explicit Fonts(const Scale& scale);
  ~Fonts();
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;
  HFONT title, description, status, heading, code, toggle, small_button, caption, address, system;
  // Settings window.
  HFONT settings_title, settings_caption, entry, about, update_button, popup;
};

}  // namespace kb::win32
