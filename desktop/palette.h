#pragma once

namespace kb::desktop {

// The colours every window of the application uses.
struct Palette {
  const char* bg_dark = "#0F172A";
  const char* bg_card = "#1E293B";
  const char* border_color = "#334155";
  const char* accent_color = "#DA1C5C";
  const char* fg_white = "#F8FAFC";
  const char* fg_slate = "#94A3B8";
  const char* status_red = "#EF4444";
  const char* status_green = "#10B981";
};

}  // namespace kb::desktop
