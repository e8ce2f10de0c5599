#include "desktop/core/pictures.h"

#include "desktop/core/lanczos.h"

#include <stdexcept>
#include <system_error>

namespace kb::pictures {
namespace {

constexpr int MODULE_PIXELS = 3;
constexpr int QUIET_MODULES = 1;

constexpr Rgba TRAY_GROUND{15, 23, 42, 0};
constexpr Rgba TRAY_DISC{99, 102, 241, 255};
constexpr Rgba TRAY_RING{248, 250, 252, 255};

// Whether the centre of pixel (x, y) lies in the circle that fills the
// pixels `first` to `last` of both axes, both included.
bool in_circle(int x, int y, int first, int last) {
  const double centre = (first + last + 1) / 2.0, radius = (last - first + 1) / 2.0;
  const double dx = x + 0.5 - centre, dy = y + 0.5 - centre;
  return dx * dx + dy * dy <= radius * radius;
}

}  // namespace

RgbaImage scale_nearest(const RgbaImage& source, int width, int height) {
  RgbaImage out(width, height);
  if (source.empty()) return out;
  for (int y = 0; y < height; ++y) {
    const int sy = static_cast<int>((y + 0.5) * source.height / height);
    for (int x = 0; x < width; ++x) out.set_pixel(x, y, source.pixel(static_cast<int>((x + 0.5) * source.width / width), sy));
  }
  return out;
}

RgbaImage qr_picture(const qr::QrCode& code) {
  const int n = code.size();
  const int side = (n + 2 * QUIET_MODULES) * MODULE_PIXELS;
  RgbaImage picture(side, side, QR_LIGHT);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const int mx = x / MODULE_PIXELS - QUIET_MODULES, my = y / MODULE_PIXELS - QUIET_MODULES;
      if (mx >= 0 && my >= 0 && mx < n && my < n && code.dark(mx, my)) picture.set_pixel(x, y, QR_DARK);
    }
  }
  return scale_nearest(picture, QR_PICTURE_SIZE, QR_PICTURE_SIZE);
}

RgbaImage qr_picture(std::string_view text) { return qr_picture(qr::encode(text)); }

RgbaImage tray_fallback_picture() {
  RgbaImage picture(TRAY_PICTURE_SIZE, TRAY_PICTURE_SIZE, TRAY_GROUND);
  for (int y = 0; y < TRAY_PICTURE_SIZE; ++y) {
    for (int x = 0; x < TRAY_PICTURE_SIZE; ++x) {
      if (in_circle(x, y, 20, 44) && !in_circle(x, y, 24, 40)) picture.set_pixel(x, y, TRAY_RING);
      else if (in_circle(x, y, 8, 56)) picture.set_pixel(x, y, TRAY_DISC);
    }
  }
  return picture;
}

RgbaImage tray_picture(const std::filesystem::path& logo_path, const PictureLoader& load,
                       const std::function<void(const std::string&)>& report_error) {
  std::error_code ec;
  if (std::filesystem::exists(logo_path, ec)) {
    try {
      const RgbaImage logo = load(logo_path);
      RgbaImage scaled = lanczos_resize(logo, TRAY_PICTURE_SIZE, TRAY_PICTURE_SIZE);
      if (scaled.empty()) throw std::runtime_error("the picture could not be scaled");
      return scaled;
    } catch (const std::exception& e) {
      report_error(std::string("Failed to load tray image from logo file: ") + e.what());
    }
  }
  try {
    return tray_fallback_picture();
  } catch (const std::exception&) {
    return RgbaImage(TRAY_PICTURE_SIZE, TRAY_PICTURE_SIZE, {0, 0, 0, 255});
  }
}

}  // namespace kb::pictures
