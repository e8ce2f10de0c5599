#include "desktop/win32/tray_picture.h"

#include "desktop/core/texts.h"
#include "desktop/win32/picture_gdi.h"
#include "service/resources.h"

namespace kb::win32 {

TrayPicture::TrayPicture(desktop::DesktopSeam& seam) {
  // TODO(core): the core's 64 x 64 tray picture.
  try {
    icon_ = icon_from_picture(seam.load_png(get_resource_path(desktop::text::TRAY_LOGO)));
  } catch (const std::exception&) {
  }
  if (icon_ == nullptr) icon_ = CopyIcon(LoadIconW(nullptr, IDI_APPLICATION));
}

TrayPicture::~TrayPicture() {
  if (icon_ != nullptr) DestroyIcon(icon_);
}

}  // namespace kb::win32
