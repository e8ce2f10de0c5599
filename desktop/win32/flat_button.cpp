#include "desktop/win32/flat_button.h"

#include "desktop/win32/gdi.h"
#include "desktop/core/palette.h"

namespace kb::win32 {

void FlatButton::create(HWND parent, int id) {
  hwnd_ = CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_OWNERDRAW, 0, 0, 10, 10, parent,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  base_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&proc)));
}

void FlatButton::set_text(const std::string& utf8) {
  const std::wstring wide = widen(utf8);
  wchar_t now[128];
  GetWindowTextW(hwnd_, now, 128);
  if (wide == now) return;
  SetWindowTextW(hwnd_, wide.c_str());
  InvalidateRect(hwnd_, nullptr, FALSE);
}

void FlatButton::set_colours(COLORREF background, COLORREF active) {
  if (background == background_ && active == active_) return;
  background_ = background;
  active_ = active;
  InvalidateRect(hwnd_, nullptr, FALSE);
}

void FlatButton::set_font(HFONT font) {
  font_ = font;
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void FlatButton::set_enabled(bool enabled) {
  if ((IsWindowEnabled(hwnd_) != FALSE) == enabled) return;
  EnableWindow(hwnd_, enabled ? TRUE : FALSE);
  InvalidateRect(hwnd_, nullptr, FALSE);
}

void FlatButton::move_to(const RECT& r) const {
  MoveWindow(hwnd_, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

void FlatButton::draw(const DRAWITEMSTRUCT& item) const {
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  const bool active = !disabled && ((item.itemState & ODS_SELECTED) != 0 || hover_);
  fill_rect(item.hDC, item.rcItem, active ? active_ : background_);
  wchar_t text[128];
  const int n = GetWindowTextW(item.hwndItem, text, 128);
  HGDIOBJ old = SelectObject(item.hDC, font_);
  SetBkMode(item.hDC, TRANSPARENT);
  // White text, as the core's button looks say; a disabled button's text is
  // dimmed to the secondary colour (the system's way of showing it).
  static const desktop::Palette colours;
  SetTextColor(item.hDC, colour(disabled ? colours.fg_slate : colours.fg_white));
  RECT r = item.rcItem;
  DrawTextW(item.hDC, text, n, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(item.hDC, old);
  // The keyboard focus, when the system shows focus cues.
  if ((item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0) {
    RECT ring = item.rcItem;
    InflateRect(&ring, -3, -3);
    DrawFocusRect(item.hDC, &ring);
  }
}

LRESULT CALLBACK FlatButton::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<FlatButton*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_SETCURSOR:
      SetCursor(LoadCursorW(nullptr, IDC_HAND));
      return TRUE;
    case WM_MOUSEMOVE:
      if (!self->hover_) {
        self->hover_ = true;
        TRACKMOUSEEVENT track{};
        track.cbSize = sizeof track;
        track.dwFlags = TME_LEAVE;
        track.hwndTrack = hwnd;
        TrackMouseEvent(&track);
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      break;
    case WM_MOUSELEAVE:
      self->hover_ = false;
      InvalidateRect(hwnd, nullptr, FALSE);
      break;
    case WM_ERASEBKGND:
      return TRUE;  // drawn whole in WM_DRAWITEM
    default:
      break;
  }
  return CallWindowProcW(self->base_, hwnd, msg, wp, lp);
}

}  // namespace kb::win32
