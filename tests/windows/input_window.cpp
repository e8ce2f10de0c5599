// A window for the Windows input tests: it covers the screen, takes the
// foreground and writes one line per input message to the file named by its
// argument ("ready" first):
//   char U+0061 | down 0x0D | up 0x0D | ldown | lup | ldouble | rdown | rup |
//   mdown | mup | wheel 120 | hwheel 120 (rightward) | ldrag (a move with the left button down)
#include <windows.h>

#include <cstdio>

namespace {

FILE* g_log = nullptr;

void note(const char* format, unsigned value = 0) {
  std::fprintf(g_log, format, value);
  std::fputc('\n', g_log);
  std::fflush(g_log);
}

LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_CHAR: note("char U+%04X", static_cast<unsigned>(w)); return 0;
    case WM_KEYDOWN: case WM_SYSKEYDOWN: note("down 0x%02X", static_cast<unsigned>(w)); return 0;
    case WM_KEYUP: case WM_SYSKEYUP: note("up 0x%02X", static_cast<unsigned>(w)); return 0;
    case WM_MOUSEMOVE:
      if (w & MK_LBUTTON) note("ldrag");
      return 0;
    case WM_LBUTTONDOWN: note("ldown"); return 0;
    case WM_LBUTTONUP: note("lup"); return 0;
    case WM_LBUTTONDBLCLK: note("ldouble"); return 0;
    case WM_RBUTTONDOWN: note("rdown"); return 0;
    case WM_RBUTTONUP: note("rup"); return 0;
    case WM_MBUTTONDOWN: note("mdown"); return 0;
    case WM_MBUTTONUP: note("mup"); return 0;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
      const int delta = GET_WHEEL_DELTA_WPARAM(w);
      std::fprintf(g_log, "%s %d\n", message == WM_MOUSEWHEEL ? "wheel" : "hwheel", delta);
      std::fflush(g_log);
      return 0;
    }
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(window, message, w, l);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR command_line, int) {
  g_log = std::fopen(command_line, "wb");  // "\n" line ends
  if (g_log == nullptr) return 1;
  WNDCLASSW cls{};
  cls.style = CS_DBLCLKS;
  cls.lpfnWndProc = on_message;
  cls.hInstance = instance;
  cls.hCursor = LoadCursor(nullptr, IDC_ARROW);
  cls.lpszClassName = L"KbInputWindow";
  RegisterClassW(&cls);
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  HWND window = CreateWindowExW(WS_EX_TOPMOST, cls.lpszClassName, L"kb input", WS_POPUP | WS_VISIBLE, 0, 0, width,
                                height, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  SetForegroundWindow(window);
  SetFocus(window);
  UpdateWindow(window);
  note("ready");
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
