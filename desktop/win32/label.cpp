#include "desktop/win32/label.h"

#include "desktop/win32/gdi.h"

namespace kb::win32 {

void Label::create(HWND parent, int id, DWORD style, bool selectable) {
  const auto menu = reinterpret_cast<HMENU>(static_cast<INT_PTR>(id));
  if (selectable) {
    hwnd_ = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_READONLY | ES_AUTOHSCROLL | style, 0, 0, 10,
                            10, parent, menu, GetModuleHandleW(nullptr), nullptr);
  } else {
    hwnd_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_NOPREFIX | style, 0, 0, 10, 10, parent, menu,
                            GetModuleHandleW(nullptr), nullptr);
  }
}

bool Label::set(const std::string& utf8, COLORREF text, COLORREF background) {
  std::wstring wide = widen(utf8);
  const bool changed = wide != text_ || text != text_colour_ || background != background_;
  if (!changed) return false;
  if (wide != text_) SetWindowTextW(hwnd_, wide.c_str());
  text_ = std::move(wide);
  text_colour_ = text;
  background_ = background;
  InvalidateRect(hwnd_, nullptr, TRUE);
  return true;
}

void Label::move(const RECT& r) const {
  MoveWindow(hwnd_, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

HBRUSH Label::colours(HDC dc) const {
  SetBkColor(dc, background_);
  if (!default_colour_) SetTextColor(dc, text_colour_);
  return brush(background_);
}

}  // namespace kb::win32
