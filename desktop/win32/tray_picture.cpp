#include "desktop/win32/tray_picture.h"

#include "desktop/core/pictures.h"
#include "desktop/win32/picture_gdi.h"

namespace kb::win32 {

TrayPicture::TrayPicture(desktop::DesktopSeam& seam) {
  icon_ = icon_from_picture(desktop::tray_picture(seam));
  // An icon the system cannot make from it: the system's own application icon.
  if (icon_ == nullptr) icon_ = CopyIcon(LoadIconW(nullptr, IDI_APPLICATION));
}

TrayPicture::~TrayPicture() {
  if (icon_ != nullptr) DestroyIcon(icon_);
}

}  // namespace kb::win32
