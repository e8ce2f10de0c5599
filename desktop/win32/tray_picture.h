#pragma once

#include "desktop/core/desktop_seam.h"

#include <windows.h>

namespace kb::win32 {

// The tray icon's picture as the desktop core makes it (from Logo@2x.png, or
// its drawn fallback), as an icon for as long as this lives.
class TrayPicture {
 public:
  explicit TrayPicture(desktop::DesktopSeam& seam);
  ~TrayPicture();
  TrayPicture(const TrayPicture&) = delete;
  TrayPicture& operator=(const TrayPicture&) = delete;
  HICON icon() const { return icon_; }

 private:
  HICON icon_ = nullptr;
};

}  // namespace kb::win32
