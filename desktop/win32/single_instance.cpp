#include "desktop/win32/single_instance.h"

#include "desktop/win32/control_ids.h"

namespace kb::win32 {

namespace {

// "Local\" keeps the name within the user's session.
constexpr const wchar_t* MUTEX_NAME = L"Local\\KelvoroBridge.Window";
constexpr DWORD WAIT_FOR_WINDOW_MS = 10000, POLL_MS = 50;

}  // namespace

SingleInstance::SingleInstance() {
  mutex_ = CreateMutexW(nullptr, FALSE, MUTEX_NAME);
  // Without a mutex (out of handles) nothing tells copies apart: run.
  first_ = mutex_ == nullptr || GetLastError() != ERROR_ALREADY_EXISTS;
}

SingleInstance::~SingleInstance() {
  if (mutex_ != nullptr) CloseHandle(mutex_);
}

UINT SingleInstance::show_message() {
  static const UINT message = RegisterWindowMessageW(L"KelvoroBridge.ShowWindow");
  return message;
}

bool SingleInstance::raise_first() const {
  for (DWORD waited = 0; waited <= WAIT_FOR_WINDOW_MS; waited += POLL_MS) {
    if (HWND first = FindWindowW(ids::MAIN_CLASS, nullptr)) {
      // The first copy may take the foreground: the user started us.
      DWORD pid = 0;
      GetWindowThreadProcessId(first, &pid);
      AllowSetForegroundWindow(pid);
      return PostMessageW(first, show_message(), 0, 0) != FALSE;
    }
    Sleep(POLL_MS);
  }
  return false;
}

}  // namespace kb::win32
