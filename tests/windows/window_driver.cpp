// Drives the program's windows through Win32 from beside them, for the
// window tests (window_tests.py). Commands are run in order; "--" separates
// them; each prints one line. Waits poll their condition until a deadline.
//
//   window CLASS TITLE          waits for a visible top-level window; its handle
//   handle CLASS                the handle of the window of that class, shown or not
//   hidden HWND                 waits until the window is not visible
//   shown HWND                  waits until it is visible again
//   text HWND ID                the control's text
//   wait-text HWND ID PREFIX    waits until the control's text starts so
//   enabled HWND ID             1 or 0
//   window-enabled HWND         1 or 0 for the window itself
//   password-char HWND ID       the character an entry shows for each one typed
//   client HWND                 the client area's width and height
//   click HWND ID               presses the button
//   close HWND                  asks the window to close (its close button)
//   type HWND ID TEXT WATCH_HWND WATCH_ID
//                               types TEXT into the entry a character at a
//                               time; after each, the watched control's text
//                               (one line, the texts separated by tabs)
//   clear HWND ID               empties the entry as a user would (select all, delete)
//   dialog TITLE                waits for a message box; its message
//   answer TITLE ID             presses a message box's button (1 OK, 6 yes, 7 no)
//   no-dialog TITLE             fails when such a message box is open
//   tray-click left|right       the notification-area icon's click, as the
//                               shell reports it to the icon's window
//   menu-pick INDEX             waits for an open menu, picks its item
//   count CLASS                 how many visible top-level windows of the class
//   keys HWND KEY...            brings the window to the front and presses the
//                               keys as a keyboard would (tab, shift+tab,
//                               space, return, escape); ends the command line
//   wait-focus HWND ID          waits until that control of the window's
//                               thread has the keyboard focus
//   focus HWND                  the id of the control that has it now (0: none)
//   add-root FILE               adds a DER certificate to the trusted roots
#include <windows.h>
#include <shellapi.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr DWORD DEADLINE_MS = 60000;

std::wstring widen(const char* s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s, -1, out.data(), n);
  out.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
  return out;
}

std::string narrow(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
  return out;
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "window_driver: %s\n", why.c_str());
  std::fflush(stdout);
  std::exit(1);
}

template <class F>
auto wait_for(const std::string& what, F condition) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (auto value = condition()) return value;
    if (GetTickCount() - start > DEADLINE_MS) fail("timed out waiting for " + what);
    Sleep(20);
  }
}

std::wstring window_text(HWND hwnd) {
  // WM_GETTEXT works across processes; GetWindowText does not for controls.
  wchar_t buffer[4096];
  const LRESULT n = SendMessageW(hwnd, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer));
  return std::wstring(buffer, static_cast<size_t>(n));
}

std::wstring class_of(HWND hwnd) {
  wchar_t name[256];
  const int n = GetClassNameW(hwnd, name, 256);
  return std::wstring(name, static_cast<size_t>(n > 0 ? n : 0));
}

struct Search {
  std::wstring cls;
  std::wstring title;
  std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND hwnd, LPARAM lp) {
  auto& s = *reinterpret_cast<Search*>(lp);
  if (!IsWindowVisible(hwnd)) return TRUE;
  if (!s.cls.empty() && class_of(hwnd) != s.cls) return TRUE;
  if (!s.title.empty() && window_text(hwnd) != s.title) return TRUE;
  s.found.push_back(hwnd);
  return TRUE;
}

std::vector<HWND> top_windows(const std::wstring& cls, const std::wstring& title) {
  Search s{cls, title, {}};
  EnumWindows(&collect, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

HWND handle(const char* text) { return reinterpret_cast<HWND>(static_cast<INT_PTR>(std::strtoll(text, nullptr, 10))); }

HWND control(HWND parent, const char* id) {
  HWND c = GetDlgItem(parent, std::atoi(id));
  if (c == nullptr) fail(std::string("no control ") + id);
  return c;
}

HWND message_box(const std::wstring& title) {
  return wait_for("a message box titled " + narrow(title), [&]() -> HWND {
    const auto found = top_windows(L"#32770", title);
    return found.empty() ? nullptr : found.front();
  });
}

BOOL CALLBACK statics(HWND hwnd, LPARAM lp) {
  auto& texts = *reinterpret_cast<std::vector<std::wstring>*>(lp);
  if (class_of(hwnd) == L"Static") {
    const std::wstring t = window_text(hwnd);
    if (!t.empty()) texts.push_back(t);
  }
  return TRUE;
}

// One line: newlines as "\n".
std::string one_line(const std::wstring& w) {
  std::string s = narrow(w);
  std::string out;
  for (char c : s) {
    if (c == '\r') continue;
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

void add_root(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (der.empty()) fail(std::string("cannot read ") + path);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (store == nullptr) fail("cannot open the trusted roots");
  if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                        static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    fail("cannot add the certificate: " + std::to_string(GetLastError()));
  }
  CertCloseStore(store, 0);
}

// The control id of the keyboard focus in the window's thread (0 for none or
// for the window itself).
int focused_id(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) || info.hwndFocus == nullptr) return 0;
  return info.hwndFocus == window ? 0 : GetDlgCtrlID(info.hwndFocus);
}

// One key (or shift+KEY) down and up through the system's input queue, as a
// keyboard gives it: the focused window's thread sees the Shift state too.
void press(const std::string& name) {
  const bool shift = name.rfind("shift+", 0) == 0;
  const std::string key = shift ? name.substr(6) : name;
  WORD vk = 0;
  if (key == "tab") vk = VK_TAB;
  else if (key == "space") vk = VK_SPACE;
  else if (key == "return") vk = VK_RETURN;
  else if (key == "escape") vk = VK_ESCAPE;
  else fail("unknown key " + name);
  std::vector<INPUT> inputs;
  const auto add = [&](WORD code, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = code;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(in);
  };
  if (shift) add(VK_SHIFT, false);
  add(vk, false);
  add(vk, true);
  if (shift) add(VK_SHIFT, true);
  if (SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) != inputs.size())
    fail("SendInput failed for " + name);
}

// Runs one command; returns how many arguments it took.
size_t run(const std::vector<std::string>& a, size_t i) {
  const std::string& cmd = a[i];
  const auto arg = [&](size_t k) -> const char* {
    if (i + k >= a.size()) fail("too few arguments for " + cmd);
    return a[i + k].c_str();
  };
  if (cmd == "window") {
    const std::wstring cls = widen(arg(1));
    const std::wstring title = widen(arg(2));
    HWND w = wait_for("a window " + a[i + 2], [&]() -> HWND {
      const auto found = top_windows(cls == L"*" ? L"" : cls, title);
      return found.empty() ? nullptr : found.front();
    });
    std::printf("%lld\n", static_cast<long long>(reinterpret_cast<INT_PTR>(w)));
    return 3;
  }
  if (cmd == "handle") {
    HWND w = FindWindowW(widen(arg(1)).c_str(), nullptr);
    if (w == nullptr) fail("no window of class " + a[i + 1]);
    std::printf("%lld\n", static_cast<long long>(reinterpret_cast<INT_PTR>(w)));
    return 2;
  }
  if (cmd == "keys") {
    HWND w = handle(arg(1));
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    // Each step is done when the program waits for input again, so that a
    // focus read next sees its result.
    const auto settle = [&] {
      if (process != nullptr) WaitForInputIdle(process, DEADLINE_MS);
    };
    SetForegroundWindow(w);
    wait_for("the window in front", [&] { return GetForegroundWindow() == w; });
    settle();
    size_t used = 2;
    for (; i + used < a.size() && a[i + used] != "--"; ++used) {
      press(a[i + used]);
      settle();
    }
    if (process != nullptr) CloseHandle(process);
    std::printf("pressed\n");
    return used;
  }
  if (cmd == "wait-focus") {
    HWND w = handle(arg(1));
    const int id = std::atoi(arg(2));
    wait_for("focus on control " + std::string(arg(2)), [&] { return focused_id(w) == id; });
    std::printf("focused\n");
    return 3;
  }
  if (cmd == "focus") {
    std::printf("%d\n", focused_id(handle(arg(1))));
    return 2;
  }
  if (cmd == "hidden" || cmd == "shown") {
    HWND w = handle(arg(1));
    const bool want = cmd == "shown";
    wait_for(cmd, [&] { return (IsWindowVisible(w) != FALSE) == want; });
    std::printf("%s\n", cmd.c_str());
    return 2;
  }
  if (cmd == "text") {
    std::printf("%s\n", one_line(window_text(control(handle(arg(1)), arg(2)))).c_str());
    return 3;
  }
  if (cmd == "wait-text") {
    HWND c = control(handle(arg(1)), arg(2));
    const std::wstring prefix = widen(arg(3));
    std::wstring seen;
    wait_for("text " + a[i + 3] + " in control " + a[i + 2], [&] {
      seen = window_text(c);
      return seen.rfind(prefix, 0) == 0;
    });
    std::printf("%s\n", one_line(seen).c_str());
    return 4;
  }
  if (cmd == "enabled") {
    std::printf("%d\n", IsWindowEnabled(control(handle(arg(1)), arg(2))) ? 1 : 0);
    return 3;
  }
  if (cmd == "password-char") {
    const auto c = static_cast<wchar_t>(SendMessageW(control(handle(arg(1)), arg(2)), EM_GETPASSWORDCHAR, 0, 0));
    std::printf("%s\n", c == 0 ? "none" : narrow(std::wstring(1, c)).c_str());
    return 3;
  }
  if (cmd == "window-enabled") {
    std::printf("%d\n", IsWindowEnabled(handle(arg(1))) ? 1 : 0);
    return 2;
  }
  if (cmd == "client") {
    RECT r{};
    GetClientRect(handle(arg(1)), &r);
    std::printf("%ld %ld\n", r.right - r.left, r.bottom - r.top);
    return 2;
  }
  if (cmd == "click") {
    PostMessageW(control(handle(arg(1)), arg(2)), BM_CLICK, 0, 0);
    std::printf("clicked\n");
    return 3;
  }
  if (cmd == "close") {
    PostMessageW(handle(arg(1)), WM_CLOSE, 0, 0);
    std::printf("closed\n");
    return 2;
  }
  if (cmd == "clear") {
    HWND c = control(handle(arg(1)), arg(2));
    SendMessageW(c, EM_SETSEL, 0, -1);
    SendMessageW(c, WM_CLEAR, 0, 0);
    std::printf("cleared\n");
    return 3;
  }
  if (cmd == "type") {
    HWND c = control(handle(arg(1)), arg(2));
    HWND watched = control(handle(arg(4)), arg(5));
    std::string line;
    for (wchar_t ch : widen(arg(3))) {
      SendMessageW(c, WM_CHAR, ch, 1);
      if (!line.empty()) line += '\t';
      line += one_line(window_text(watched));
    }
    std::printf("%s\n", line.c_str());
    return 6;
  }
  if (cmd == "dialog") {
    HWND box = message_box(widen(arg(1)));
    std::vector<std::wstring> texts;
    EnumChildWindows(box, &statics, reinterpret_cast<LPARAM>(&texts));
    std::wstring all;
    for (const auto& t : texts) all += (all.empty() ? L"" : L"\n") + t;
    std::printf("%s\n", one_line(all).c_str());
    return 2;
  }
  if (cmd == "answer") {
    HWND box = message_box(widen(arg(1)));
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(std::atoi(arg(2)), BN_CLICKED), 0);
    wait_for("the message box to close", [&] { return !IsWindow(box) || !IsWindowVisible(box); });
    std::printf("answered\n");
    return 3;
  }
  if (cmd == "no-dialog") {
    if (!top_windows(L"#32770", widen(arg(1))).empty()) fail("a message box " + a[i + 1] + " is open");
    std::printf("none\n");
    return 2;
  }
  if (cmd == "tray-click") {
    HWND tray = FindWindowW(L"KelvoroBridgeTray", nullptr);
    if (tray == nullptr) fail("no tray window");
    const LPARAM button = std::string(arg(1)) == "right" ? WM_RBUTTONUP : WM_LBUTTONUP;
    // The icon's callback message (WM_APP + 1), with the mouse message.
    PostMessageW(tray, WM_APP + 1, 1, button);
    std::printf("posted\n");
    return 2;
  }
  if (cmd == "menu-pick") {
    wait_for("an open menu", [] { return !top_windows(L"#32768", L"").empty(); });
    HWND tray = FindWindowW(L"KelvoroBridgeTray", nullptr);
    if (tray == nullptr) fail("no tray window");
    // The menu reads the keys from its owner's queue while it is open.
    for (int k = 0; k <= std::atoi(arg(1)); ++k) PostMessageW(tray, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(tray, WM_KEYDOWN, VK_RETURN, 0);
    wait_for("the menu to close", [] { return top_windows(L"#32768", L"").empty(); });
    std::printf("picked\n");
    return 2;
  }
  if (cmd == "count") {
    std::printf("%zu\n", top_windows(widen(arg(1)), L"").size());
    return 2;
  }
  if (cmd == "add-root") {
    add_root(arg(1));
    std::printf("added\n");
    return 2;
  }
  fail("unknown command " + cmd);
}

}  // namespace

int main() {
  // The wide command line: texts outside the code page arrive intact.
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int k = 1; k < argc; ++k) args.push_back(narrow(argv[k]));
  size_t i = 0;
  while (i < args.size()) {
    if (args[i] == "--") {
      ++i;
      continue;
    }
    i += run(args, i);
    std::fflush(stdout);
  }
  return 0;
}
