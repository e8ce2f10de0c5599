#pragma once

// What every window of the front-end shares: its class registered once, the
// object kept in the window's user data from WM_NCCREATE to WM_NCDESTROY,
// and one static window procedure that forwards to DERIVED::handle() inside
// the core's guard, so no exception leaves a window procedure.

#include "desktop/core/guard.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace kb::win32 {

// A window class: its name, the cursor over it (none: the window sets its
// own) and whether it carries the program's icon.
struct WindowClass {
  const wchar_t* name;
  const wchar_t* cursor = MAKEINTRESOURCEW(32512);  // IDC_ARROW, whatever the character set
  bool program_icon = false;
};

// DERIVED gives `static WindowClass window_class()` and
// `LRESULT handle(UINT, WPARAM, LPARAM)`, and may give `void destroyed()`,
// called once the window is gone (WM_NCDESTROY) and this no longer holds it.
template <class DERIVED>
class BaseWindow {
 public:
  BaseWindow() = default;
  BaseWindow(const BaseWindow&) = delete;
  BaseWindow& operator=(const BaseWindow&) = delete;

  HWND hwnd() const { return hwnd_; }

 protected:
  ~BaseWindow() = default;

  // Creates the window; throws std::runtime_error with `what` when the
  // class or the window cannot be made.
  void create(DWORD ex_style, const std::wstring& title, DWORD style, POINT at, SIZE size, HWND owner,
              const char* what) {
    if (!registered()) throw std::runtime_error(std::string("cannot register the class of the ") + what);
    CreateWindowExW(ex_style, DERIVED::window_class().name, title.c_str(), style, at.x, at.y, size.cx, size.cy, owner,
                    nullptr, GetModuleHandleW(nullptr), this);
    if (hwnd_ == nullptr) throw std::runtime_error(std::string("cannot create the ") + what);
  }
  // Destroys the window without calling back into the object, as it goes.
  void destroy() {
    if (hwnd_ == nullptr) return;
    const HWND hwnd = hwnd_;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    hwnd_ = nullptr;
    DestroyWindow(hwnd);
  }
  void destroyed() {}

  HWND hwnd_ = nullptr;

 private:
  static bool registered() {
    static const bool done = [] {
      const WindowClass c = DERIVED::window_class();
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &BaseWindow::proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hCursor = c.cursor != nullptr ? LoadCursorW(nullptr, c.cursor) : nullptr;
      wc.lpszClassName = c.name;
      if (c.program_icon) wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
      return RegisterClassExW(&wc) != 0;
    }();
    return done;
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* self = static_cast<BaseWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
      self->hwnd_ = hwnd;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<BaseWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
    auto& derived = static_cast<DERIVED&>(*self);
    if (msg == WM_NCDESTROY) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      self->hwnd_ = nullptr;
      desktop::guarded([&] { derived.destroyed(); });  // may delete the object
      return DefWindowProcW(hwnd, msg, wp, lp);
    }
    LRESULT result = 0;
    if (desktop::guarded([&] { result = derived.handle(msg, wp, lp); })) return result;
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
};

}  // namespace kb::win32
