#pragma once

#include <windows.h>

namespace kb::win32::palette {

inline constexpr COLORREF bg_dark = RGB(0x0F, 0x17, 0x2A);
inline constexpr COLORREF bg_card = RGB(0x1E, 0x29, 0x3B);
inline constexpr COLORREF border_color = RGB(0x33, 0x41, 0x55);
inline constexpr COLORREF accent_color = RGB(0xDA, 0x1C, 0x5C);
inline constexpr COLORREF fg_white = RGB(0xF8, 0xFA, 0xFC);
inline constexpr COLORREF fg_slate = RGB(0x94, 0xA3, 0xB8);
inline constexpr COLORREF disabled_text = RGB(0x64, 0x74, 0x8B);

}  // namespace kb::win32::palette
