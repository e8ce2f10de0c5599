#pragma once

#include "desktop/win32/base_window.h"
#include "desktop/win32/label.h"

#include <windows.h>

#include <string>
#include <vector>

namespace kb::win32 {

class MainWindow;

// The update check's waiting popup: borderless, centred over the main
// window, holding the windows in `held` (the settings windows) disabled
// while it is open and giving them back as it closes.
class UpdatePopup : public BaseWindow<UpdatePopup> {
 public:
  UpdatePopup(MainWindow& main, const std::string& title, const std::string& message, std::vector<HWND> held);
  ~UpdatePopup();
 private:
  friend class BaseWindow<UpdatePopup>;
  static WindowClass window_class();
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);

  MainWindow& main_;
  Label text_;
  std::vector<HWND> disabled_;
};

}  // namespace kb::win32
