#include "desktop/win32/tray_icon.h"

#include "desktop/win32/control_ids.h"
#include "desktop/win32/gdi.h"

#include <shellapi.h>

#include <stdexcept>

namespace kb::win32 {
namespace {

constexpr UINT WM_TRAY = WM_APP + 1;
constexpr UINT ICON_ID = 1;

void copy_into(wchar_t* field, size_t capacity, const std::wstring& text) {
  const size_t n = std::min(text.size(), capacity - 1);
  text.copy(field, n);
  field[n] = L'\0';
}

}  // namespace

WindowClass TrayIcon::window_class() { return {ids::TRAY_CLASS, nullptr}; }

TrayIcon::~TrayIcon() {
  remove();
  destroy();
}

bool TrayIcon::create(HICON picture, const std::string& title, ActionHandler on_action) {
  // A hidden top-level window, not a message-only one: only top-level
  // windows hear the shell's TaskbarCreated broadcast.
  BaseWindow::create(WS_EX_TOOLWINDOW, L"KelvoroBridge tray", WS_POPUP, POINT{0, 0}, SIZE{0, 0}, nullptr,
                     "tray icon's window");
  picture_ = picture;
  title_ = widen(title);
  on_action_ = std::move(on_action);
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  return add();
}

NOTIFYICONDATAW TrayIcon::data(UINT flags) const {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = hwnd_;
  d.uID = ICON_ID;
  d.uFlags = flags;
  d.uCallbackMessage = WM_TRAY;
  d.hIcon = picture_;
  copy_into(d.szTip, std::size(d.szTip), title_);
  return d;
}

bool TrayIcon::add() {
  if (removed_ || hwnd_ == nullptr) return false;
  NOTIFYICONDATAW d = data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  docked_ = Shell_NotifyIconW(NIM_ADD, &d) != FALSE;
  if (!docked_) {
    // Still there from before the shell restarted: update it instead.
    docked_ = Shell_NotifyIconW(NIM_MODIFY, &d) != FALSE;
  }
  return docked_;
}

void TrayIcon::set_title(const std::string& title) {
  const std::wstring wide = widen(title);
  if (wide == title_) return;
  title_ = wide;
  if (!docked_) return;
  NOTIFYICONDATAW d = data(NIF_TIP);
  Shell_NotifyIconW(NIM_MODIFY, &d);
}

void TrayIcon::notify(const std::string& title, const std::string& message) {
  if (!docked_) return;
  NOTIFYICONDATAW d = data(NIF_INFO);
  copy_into(d.szInfoTitle, std::size(d.szInfoTitle), widen(title));
  copy_into(d.szInfo, std::size(d.szInfo), widen(message));
  d.dwInfoFlags = NIIF_INFO;
  Shell_NotifyIconW(NIM_MODIFY, &d);
}

void TrayIcon::remove() {
  if (removed_) return;
  removed_ = true;
  if (docked_) {
    NOTIFYICONDATAW d = data(0);
    Shell_NotifyIconW(NIM_DELETE, &d);
  }
  docked_ = false;
}

void TrayIcon::show_menu() {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  const auto& items = desktop::tray_menu_items();
  for (size_t i = 0; i < items.size(); ++i) {
    const UINT command = ids::TRAY_COMMAND_BASE + static_cast<UINT>(i);
    AppendMenuW(menu, MF_STRING, command, widen(items[i].label).c_str());
    if (items[i].is_default) SetMenuDefaultItem(menu, command, FALSE);
  }
  POINT at{};
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if its window is in
  // the foreground.
  SetForegroundWindow(hwnd_);
  const UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x,
                                                       at.y, 0, hwnd_, nullptr));
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (chosen >= ids::TRAY_COMMAND_BASE && chosen < ids::TRAY_COMMAND_BASE + items.size()) {
    on_action_(items[chosen - ids::TRAY_COMMAND_BASE].action);
  }
}

LRESULT TrayIcon::handle(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_TRAY) {
    switch (LOWORD(lp)) {
      case WM_LBUTTONUP:
        for (const auto& item : desktop::tray_menu_items()) {
          if (item.is_default) on_action_(item.action);
        }
        return 0;
      case WM_RBUTTONUP:
      case WM_CONTEXTMENU:
        show_menu();
        return 0;
      default:
        return 0;
    }
  }
  if (msg == taskbar_created_ && taskbar_created_ != 0) {
    add();
    return 0;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace kb::win32
