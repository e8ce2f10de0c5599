#include "desktop/win32/gdi.h"

#include <map>
#include <mutex>

namespace kb::win32 {

COLORREF colour(std::string_view hex) {
  if (hex.size() == 7 && hex[0] == '#') {
    const auto part = [&](int i) { return static_cast<BYTE>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)); };
    return RGB(part(1), part(3), part(5));
  }
  return RGB(0, 0, 0);
}

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

HFONT make_font(const Scale& scale, int points, bool bold, const wchar_t* family) {
  return CreateFontW(-MulDiv(points, static_cast<int>(scale.dpi()), 72), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE,
                     FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                     DEFAULT_PITCH | FF_SWISS, family);
}

int line_height(HFONT font) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return tm.tmHeight;
}

int text_width(HFONT font, std::wstring_view text) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return size.cx;
}

void fill_rect(HDC dc, const RECT& r, COLORREF fill) {
  FillRect(dc, &r, brush(fill));
}

void fill_card(HDC dc, const RECT& r, COLORREF fill, COLORREF border) {
  fill_rect(dc, r, border);
  RECT inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  fill_rect(dc, inner, fill);
}

HBRUSH brush(COLORREF c) {
  static std::mutex lock;
  static std::map<COLORREF, HBRUSH> brushes;
  std::lock_guard guard(lock);
  auto& b = brushes[c];
  if (b == nullptr) b = CreateSolidBrush(c);
  return b;
}

}  // namespace kb::win32
