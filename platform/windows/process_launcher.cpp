#include "platform/process_launcher.h"
#include "platform/windows_command_line.h"

#include "platform/windows/win32.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace kb::platform {
namespace {

std::wstring to_wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                    nullptr, 0);
  if (n <= 0) throw LaunchError("command line is not valid UTF-8");
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string to_utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string describe(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n ? std::wstring(text, n) : L"error " + std::to_wstring(error);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  return to_utf8(message);
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    std::swap(h_, o.h_);
    return *this;
  }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_ = nullptr;
};

// An inheritable copy of one of our standard handles, or none when we have none.
Handle inheritable_copy(DWORD which) {
  const HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return {};
  }
  return Handle(copy);
}

Handle open_null_device() {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Starts `application` (or the program the command line names, searched the
// way CreateProcess searches, when it is empty) and waits for it. The child
// inherits exactly its three standard handles and nothing else of ours.
int start_and_wait(const std::wstring& application, std::wstring command_line, bool discard_output,
                   const std::string& what) {
  Handle in = inheritable_copy(STD_INPUT_HANDLE);
  Handle out, err;
  if (discard_output) {
    out = open_null_device();
    if (!out.valid()) throw LaunchError(what + ": cannot open NUL: " + describe(GetLastError()));
  } else {
    out = inheritable_copy(STD_OUTPUT_HANDLE);
    err = inheritable_copy(STD_ERROR_HANDLE);
  }
  const HANDLE err_handle = discard_output ? out.get() : err.get();

  std::vector<HANDLE> inherited;
  for (HANDLE h : {in.get(), out.get(), err_handle}) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE && std::find(inherited.begin(), inherited.end(), h) == inherited.end()) {
      inherited.push_back(h);
    }
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si.StartupInfo);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.get();
  si.StartupInfo.hStdOutput = out.get();
  si.StartupInfo.hStdError = err_handle;

  std::vector<char> attributes_storage;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  attributes_storage.resize(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_storage.data());
  const bool limit_inheritance = !inherited.empty() && InitializeProcThreadAttributeList(attributes, 1, 0, &size);
  if (limit_inheritance) {
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
      const DWORD error = GetLastError();
      DeleteProcThreadAttributeList(attributes);
      throw LaunchError(what + ": " + describe(error));
    }
    si.StartupInfo.cb = sizeof(si);
    si.lpAttributeList = attributes;
  }

  DWORD flags = limit_inheritance ? EXTENDED_STARTUPINFO_PRESENT : 0;
  // Without a console of our own, do not open a console window for the child.
  if (GetConsoleWindow() == nullptr) flags |= CREATE_NO_WINDOW;

  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(application.empty() ? nullptr : application.c_str(), command_line.data(),
                                      nullptr, nullptr, limit_inheritance ? TRUE : FALSE, flags, nullptr, nullptr,
                                      &si.StartupInfo, &pi);
  const DWORD error = GetLastError();
  if (limit_inheritance) DeleteProcThreadAttributeList(attributes);
  if (!started) throw LaunchError(what + ": " + describe(error));

  const Handle process(pi.hProcess);
  const Handle thread(pi.hThread);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD status = 0;
  if (!GetExitCodeProcess(process.get(), &status)) return -1;
  return static_cast<int>(status);
}

// The command interpreter from the system folder, never one found in the
// working directory.
std::wstring command_interpreter() {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) throw LaunchError("cmd.exe: " + describe(GetLastError()));
  return std::wstring(dir, n) + L"\\cmd.exe";
}

class WindowsLauncher final : public ProcessLauncher {
 public:
  int run(const std::vector<std::string>& argv, bool discard_output) override {
    if (argv.empty() || argv[0].empty()) throw LaunchError("no program given");
    return start_and_wait(std::wstring(), to_wide(windows::join_arguments(argv)), discard_output, argv[0]);
  }

  int run_command_line(const std::vector<std::string>& argv) override {
    if (argv.empty() || argv[0].empty()) throw LaunchError("no program given");
    std::string arguments;
    try {
      arguments = windows::command_interpreter_arguments(argv);
    } catch (const std::invalid_argument& e) {
      throw LaunchError(argv[0] + ": " + e.what());
    }
    return start_and_wait(command_interpreter(), to_wide("cmd.exe " + arguments), false, argv[0]);
  }
};

}  // namespace

std::unique_ptr<ProcessLauncher> make_process_launcher() { return std::make_unique<WindowsLauncher>(); }

}  // namespace kb::platform
