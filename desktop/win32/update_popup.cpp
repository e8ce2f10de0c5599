#include "desktop/win32/update_popup.h"

#include "desktop/core/metrics.h"
#include "desktop/win32/control_ids.h"
#include "desktop/win32/gdi.h"
#include "desktop/win32/main_window.h"

namespace kb::win32 {

WindowClass UpdatePopup::window_class() { return {ids::POPUP_CLASS, IDC_WAIT}; }

UpdatePopup::UpdatePopup(MainWindow& main, const std::string& title, const std::string& message,
                         std::vector<HWND> held)
    : main_(main) {
  const Scale& s = main_.scale();
  const int width = s(desktop::metrics::POPUP.width);
  const int height = s(desktop::metrics::POPUP.height);
  // Centred over the main window's client area.
  RECT client;
  GetClientRect(main_.hwnd(), &client);
  POINT origin{0, 0};
  ClientToScreen(main_.hwnd(), &origin);
  const int x = origin.x + (client.right - width) / 2;
  const int y = origin.y + (client.bottom - height) / 2;
  try {
    create(0, widen(title), WS_POPUP | WS_CLIPCHILDREN, POINT{x, y}, SIZE{width, height}, main_.hwnd(), "popup");
  } catch (const std::runtime_error&) {
    return;  // the check goes on without its popup
  }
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
  destroy();
}

LRESULT UpdatePopup::handle(UINT msg, WPARAM wp, LPARAM lp) {
  const desktop::Palette& p = main_.colours();
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      RECT client;
      GetClientRect(hwnd_, &client);
      fill_card(dc, client, colour(p.bg_card), colour(p.border_color));
      EndPaint(hwnd_, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lp) == text_.hwnd()) {
        return reinterpret_cast<LRESULT>(text_.colours(reinterpret_cast<HDC>(wp)));
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace kb::win32
