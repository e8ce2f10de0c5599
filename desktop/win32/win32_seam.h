#pragma once

#include "desktop/core/desktop_seam.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace kb::win32 {

class MainWindow;

// Opens `url` with the user's default web browser; throws on failure. The
// program's one opens it through the shell; the tests' program writes it to
// the file the environment names (browser_record.cpp).
void open_in_browser(const std::string& url);

// The desktop core's seam on Win32: message boxes owned by the window in
// front, the clipboard, the browser, posting to the UI thread (PostMessage
// to the main window), WinHTTP and WIC.
class Win32Seam final : public desktop::DesktopSeam {
 public:
  Win32Seam();
  ~Win32Seam() override;

  // The main window, which the seam posts to and owns its dialogs by.
  void attach(MainWindow& window);
  // Drops every task posted from now on (before the window goes).
  void detach();
  // The main window's handler of a posted task; true when `msg` was one.
  static bool run_posted(UINT msg, WPARAM wp, LPARAM lp);

  void show_info(const std::string& title, const std::string& message) override;
  void show_error(const std::string& title, const std::string& message) override;
  bool ask_yes_no(const std::string& title, const std::string& message) override;
  void set_clipboard(const std::string& text) override;
  void open_url(const std::string& url) override;
  void post(std::function<void()> task) override;
  void https_get(const desktop::HttpsRequest& request, std::function<void(desktop::HttpsReply)> done) override;
  desktop::Picture load_png(const std::string& path) override;

  // The message a posted task arrives with.
  static constexpr UINT WM_POSTED_TASK = WM_APP + 2;

 private:
  struct Target;
  HWND owner() const;

  MainWindow* window_ = nullptr;
  std::shared_ptr<Target> target_;
};

}  // namespace kb::win32
