// Windowed mode on Windows.
#include "desktop/win32/entry.h"

#include "desktop/core/bridge_backend.h"
#include "desktop/win32/console.h"
#include "desktop/win32/control_ids.h"
#include "desktop/win32/main_window.h"
#include "desktop/win32/win32_seam.h"

#include <windows.h>
#include <objbase.h>

#include <utility>

namespace kb::win32 {
namespace {

// Tab and the arrow keys move between a settings window's controls.
bool settings_navigation(MSG& msg) {
  HWND top = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  if (top == nullptr) return false;
  wchar_t name[64];
  if (GetClassNameW(top, name, 64) == 0 || wcscmp(name, ids::SETTINGS_CLASS) != 0) return false;
  return IsDialogMessageW(top, &msg) != FALSE;
}

}  // namespace

int run_win32_window(const std::shared_ptr<BridgeState>& state, std::shared_ptr<const platform::InputFactory> input,
                     desktop::UpdateSiteSource update_site) {
  leave_own_console();
  // The shell (the browser launch) and the imaging component want COM.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  int status = 0;
  {
    Win32Seam seam;
    const auto backend = desktop::make_bridge_backend(state, std::move(input));
    {
      MainWindow window(seam, *backend, std::move(update_site));
      ShowWindow(window.hwnd(), SW_SHOW);
      UpdateWindow(window.hwnd());
      MSG msg;
      BOOL got;
      while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        if (settings_navigation(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      status = got == 0 ? static_cast<int>(msg.wParam) : 1;
      // Late reports (a request still running) go nowhere from here on.
      seam.detach();
    }
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return status;
}

}  // namespace kb::win32
