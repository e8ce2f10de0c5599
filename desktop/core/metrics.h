#pragma once

// The windows' sizes, margins and fonts, shared by every front-end: sizes and
// margins in logical pixels (a front-end scales them with the screen's DPI),
// fonts in points.

namespace kb::desktop::metrics {

struct Font {
  int points = 0;
  bool bold = false;
};

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// ---- main window ----
inline constexpr Size WINDOW{420, 720};
// The window's margins: sides, above the header, below the button row.
inline constexpr int SIDE = 24;
inline constexpr int TOP = 16;
inline constexpr int BOTTOM = 20;
// The status card's and the pairing panel's inner side margin.
inline constexpr int CARD_SIDE = 16;
// The status dot's side.
inline constexpr int STATUS_DOT = 12;
// The inner vertical margin of a flat button.
inline constexpr int BUTTON_PAD = 6;

inline constexpr Font TITLE_FONT{18, true};
inline constexpr Font DESCRIPTION_FONT{10, false};
inline constexpr Font STATUS_FONT{10, true};
inline constexpr Font CODE_HEADING_FONT{8, true};
inline constexpr Font CODE_FONT{16, true};
inline constexpr Font TOGGLE_FONT{11, true};
inline constexpr Font SMALL_BUTTON_FONT{9, true};
inline constexpr Font CAPTION_FONT{8, false};

// ---- settings window ----
inline constexpr Size SETTINGS_WINDOW{420, 510};
inline constexpr Font SETTINGS_TITLE_FONT{16, true};
inline constexpr Font SETTINGS_CAPTION_FONT{10, true};
inline constexpr Font ENTRY_FONT{11, false};
inline constexpr Font ABOUT_FONT{9, false};
inline constexpr Font UPDATE_BUTTON_FONT{10, true};

// ---- update popup ----
inline constexpr Size POPUP{320, 120};
inline constexpr Font POPUP_FONT{10, true};

// Logical pixels in device pixels at `dpi` (96 is one to one), rounded to
// the nearest.
constexpr int device_pixels(int logical, int dpi) { return (logical * dpi + 48) / 96; }

// The main window's client size in device pixels on a screen whose work area
// is `work_area` device pixels at `dpi`: WINDOW scaled, which a large screen
// holds.
constexpr Size main_window_size(Size work_area, int dpi) {
  static_cast<void>(work_area);
  return {device_pixels(WINDOW.width, dpi), device_pixels(WINDOW.height, dpi)};
}

}  // namespace kb::desktop::metrics
