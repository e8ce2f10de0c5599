#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kb::win32 {

// A colour as the desktop core gives it, "#RRGGBB".
COLORREF colour(std::string_view hex);

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// Lengths of the layout are given at 96 DPI and scaled to the window's DPI.
class Scale {
 public:
  explicit Scale(UINT dpi = 96) : dpi_(dpi) {}
  int operator()(int pixels) const { return MulDiv(pixels, static_cast<int>(dpi_), 96); }
  UINT dpi() const { return dpi_; }

 private:
  UINT dpi_;
};

// "Segoe UI" at a size in points (the system substitutes a family where it
// is missing). The font is owned by the caller.
HFONT make_font(const Scale& scale, int points, bool bold, const wchar_t* family = L"Segoe UI");

// Height of one line of text in `font`.
int line_height(HFONT font);
// Width of `text` in `font`.
int text_width(HFONT font, std::wstring_view text);

// A filled rectangle with a 1-pixel border (a card).
void fill_card(HDC dc, const RECT& r, COLORREF fill, COLORREF border);
void fill_rect(HDC dc, const RECT& r, COLORREF fill);
// The rectangle of `width` x `height` from (left, top).
inline RECT rect(int left, int top, int width, int height) { return RECT{left, top, left + width, top + height}; }

// Solid brushes kept for the process (WM_CTLCOLOR* answers them).
HBRUSH brush(COLORREF c);

}  // namespace kb::win32
