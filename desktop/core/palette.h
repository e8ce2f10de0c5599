#pragma once

namespace kb::desktop {

// Every colour of the application's windows. The first eight are the
// window's palette proper; the rest are the buttons' own colours.
struct Palette {
  const char* bg_dark = "#0F172A";       // window backgrounds, code container
  const char* bg_card = "#1E293B";       // cards
  const char* border_color = "#334155";  // card borders, divider, entry ring
  const char* accent_color = "#DA1C5C";  // start and update buttons, about heading, focused ring
  const char* fg_white = "#F8FAFC";      // main text, button text
  const char* fg_slate = "#94A3B8";      // secondary text
  const char* status_red = "#EF4444";    // status dot when stopped
  const char* status_green = "#10B981";  // status and device when running or connected

  const char* placeholder = "#64748B";      // the code label's placeholder
  const char* start_active = "#BE185D";     // start button held, before any stop
  const char* indigo_active = "#4F46E5";    // start button held after a stop; update button held
  const char* stop_bg = "#DC2626";          // stop button
  const char* stop_active = "#B91C1C";      // stop button held
  const char* plain_button = "#334155";     // settings, copy, regenerate buttons
  const char* plain_active = "#475569";     // those buttons held
};

}  // namespace kb::desktop
