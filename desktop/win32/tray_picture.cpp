#include "desktop/win32/tray_picture.h"

#include "desktop/core/pictures.h"
#include "desktop/core/texts.h"
#include "desktop/win32/picture_gdi.h"
#include "service/logging.h"
#include "service/resources.h"

namespace kb::win32 {
namespace {

// The core's picture in the form the front-end draws.
desktop::Picture as_picture(pictures::RgbaImage image) {
  return desktop::Picture{image.width, image.height, std::move(image.bytes)};
}

}  // namespace

TrayPicture::TrayPicture(desktop::DesktopSeam& seam) {
  // The core scales Logo@2x.png to 64 x 64 (Lanczos), or draws its fallback;
  // the seam reads the file (WIC).
  const auto load = [&seam](const std::filesystem::path& path) {
    const std::u8string name = path.u8string();
    desktop::Picture png = seam.load_png(std::string(name.begin(), name.end()));
    pictures::RgbaImage image;
    image.width = png.width;
    image.height = png.height;
    image.bytes = std::move(png.rgba);
    return image;
  };
  const auto report = [](const std::string& message) { log::error(message); };
  const std::filesystem::path logo = std::filesystem::u8path(get_resource_path(desktop::text::TRAY_LOGO));
  icon_ = icon_from_picture(as_picture(pictures::tray_picture(logo, load, report)));
  // An icon the system cannot make from it: the system's own application icon.
  if (icon_ == nullptr) icon_ = CopyIcon(LoadIconW(nullptr, IDI_APPLICATION));
}

TrayPicture::~TrayPicture() {
  if (icon_ != nullptr) DestroyIcon(icon_);
}

}  // namespace kb::win32
