#include "desktop/win32/win32_seam.h"

#include "desktop/win32/gdi.h"
#include "desktop/win32/https_get.h"
#include "desktop/win32/main_window.h"
#include "desktop/win32/png_file.h"
#include "service/logging.h"

#include <cstring>
#include <mutex>
#include <thread>

namespace kb::win32 {

// Where posted tasks go: the main window, until the seam lets go of it.
// Threads that can outlive the seam (a request still running) hold this.
struct Win32Seam::Target {
  std::mutex lock;
  HWND hwnd = nullptr;

  void post(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    std::lock_guard guard(lock);
    if (hwnd == nullptr ||
        !PostMessageW(hwnd, WM_POSTED_TASK, 0, reinterpret_cast<LPARAM>(boxed))) {
      delete boxed;
    }
  }
};

Win32Seam::Win32Seam() : target_(std::make_shared<Target>()) {}

Win32Seam::~Win32Seam() { detach(); }

void Win32Seam::attach(MainWindow& window) {
  window_ = &window;
  std::lock_guard guard(target_->lock);
  target_->hwnd = window.hwnd();
}

void Win32Seam::detach() {
  std::lock_guard guard(target_->lock);
  target_->hwnd = nullptr;
}

bool Win32Seam::run_posted(UINT msg, WPARAM, LPARAM lp) {
  if (msg != WM_POSTED_TASK) return false;
  std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lp));
  if (task && *task) (*task)();
  return true;
}

HWND Win32Seam::owner() const { return window_ != nullptr ? window_->dialog_owner() : nullptr; }

void Win32Seam::show_info(const std::string& title, const std::string& message) {
  MessageBoxW(owner(), widen(message).c_str(), widen(title).c_str(), MB_OK | MB_ICONINFORMATION);
}

void Win32Seam::show_error(const std::string& title, const std::string& message) {
  MessageBoxW(owner(), widen(message).c_str(), widen(title).c_str(), MB_OK | MB_ICONERROR);
}

bool Win32Seam::ask_yes_no(const std::string& title, const std::string& message) {
  return MessageBoxW(owner(), widen(message).c_str(), widen(title).c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void Win32Seam::set_clipboard(const std::string& text) {
  const std::wstring wide = widen(text);
  if (!OpenClipboard(window_ != nullptr ? window_->hwnd() : nullptr)) {
    log::error("Could not open the clipboard (error " + std::to_string(GetLastError()) + ")");
    return;
  }
  EmptyClipboard();
  const size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory != nullptr) {
    void* p = GlobalLock(memory);
    std::memcpy(p, wide.c_str(), bytes);
    GlobalUnlock(memory);
    // The clipboard owns the memory once it took it.
    if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
  }
  CloseClipboard();
}

void Win32Seam::open_url(const std::string& url) { open_in_browser(url); }

void Win32Seam::post(std::function<void()> task) { target_->post(std::move(task)); }

void Win32Seam::https_get(const desktop::HttpsRequest& request, std::function<void(desktop::HttpsReply)> done) {
  // One thread per request; it only posts its reply.
  std::thread([request, done = std::move(done), target = target_]() mutable {
    desktop::HttpsReply reply = fetch_https(request);
    target->post([done = std::move(done), reply = std::move(reply)]() mutable { done(std::move(reply)); });
  }).detach();
}

desktop::Picture Win32Seam::load_png(const std::string& path) { return read_png_file(path); }

}  // namespace kb::win32
