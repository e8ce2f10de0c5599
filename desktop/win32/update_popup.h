#pragma once

#include "desktop/win32/label.h"

#include <windows.h>

#include <string>
#include <vector>

namespace kb::win32 {

class MainWindow;

// The update check's waiting popup: borderless, centred over the main
// window, holding the windows in `held` (the settings windows) disabled
// while it is open and giving them back as it closes.
class UpdatePopup {
 public:
  UpdatePopup(MainWindow& main, const std::string& title, const std::string& message, std::vector<HWND> held);
  ~UpdatePopup();
  UpdatePopup(const UpdatePopup&) = delete;
  UpdatePopup& operator=(const UpdatePopup&) = delete;

  HWND hwnd() const { return hwnd_; }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  MainWindow& main_;
  HWND hwnd_ = nullptr;
  Label text_;
  std::vector<HWND> disabled_;
};

}  // namespace kb::win32
