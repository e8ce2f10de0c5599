#include "desktop/win32/update_popup.h"

#include "desktop/core/texts.h"
#include "desktop/win32/control_ids.h"
#include "desktop/win32/gdi.h"
#include "desktop/win32/main_window.h"

namespace kb::win32 {

UpdatePopup::UpdatePopup(MainWindow& main, const std::string& title, const std::string& message,
                         std::vector<HWND> held)
    : main_(main) {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &UpdatePopup::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_WAIT);
    wc.lpszClassName = ids::POPUP_CLASS;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) return;
  const Scale& s = main_.scale();
  const int width = s(desktop::text::POPUP_WIDTH);
  const int height = s(desktop::text::POPUP_HEIGHT);
  // Centred over the main window's client area.
  RECT client;
  GetClientRect(main_.hwnd(), &client);
  POINT origin{0, 0};
  ClientToScreen(main_.hwnd(), &origin);
  const int x = origin.x + (client.right - width) / 2;
  const int y = origin.y + (client.bottom - height) / 2;
  hwnd_ = CreateWindowExW(0, ids::POPUP_CLASS, widen(title).c_str(), WS_POPUP | WS_CLIPCHILDREN, x, y, width, height,
                          main_.hwnd(), nullptr, GetModuleHandleW(nullptr), this);
  if (hwnd_ == nullptr) return;
  const desktop::Palette& p = main_.colours();
  text_.create(hwnd_, ids::POPUP_TEXT, SS_CENTER);
  text_.set(message, colour(p.fg_white), colour(p.bg_card));
  text_.set_font(main_.fonts().popup);
  const int text_h = line_height(main_.fonts().popup);
  text_.move(RECT{1, s(35), width - 1, s(35) + text_h});
  // It takes the input from the windows it holds.
  held.push_back(main_.hwnd());
  for (HWND w : held) {
    if (IsWindowEnabled(w)) {
      EnableWindow(w, FALSE);
      disabled_.push_back(w);
    }
  }
  ShowWindow(hwnd_, SW_SHOW);
}

UpdatePopup::~UpdatePopup() {
  // The held windows get the input back (the main window is among them only
  // when no settings window was open to keep it disabled).
  for (HWND w : disabled_) {
    if (IsWindow(w)) EnableWindow(w, TRUE);
  }
  if (hwnd_ != nullptr) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

LRESULT CALLBACK UpdatePopup::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
  }
  auto* self = reinterpret_cast<UpdatePopup*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  const desktop::Palette& p = self->main_.colours();
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT client;
      GetClientRect(hwnd, &client);
      fill_card(dc, client, colour(p.bg_card), colour(p.border_color));
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lp) == self->text_.hwnd()) {
        return reinterpret_cast<LRESULT>(self->text_.colours(reinterpret_cast<HDC>(wp)));
      }
      break;
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      self->hwnd_ = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace kb::win32
