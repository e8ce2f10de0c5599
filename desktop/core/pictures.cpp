#include "desktop/core/pictures.h"

#include "desktop/core/lanczos.h"
#include "service/logging.h"
#include "service/resources.h"

#include <stdexcept>
#include <system_error>

namespace kb::desktop {
namespace {

constexpr QrStyle PANEL_QR{1, 3, QR_DARK, QR_LIGHT};
constexpr QrStyle BROWSER_QR{2, 4, BROWSER_QR_DARK, BROWSER_QR_LIGHT};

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

Picture draw_qr(const qr::QrCode& code, const QrStyle& style) {
  const int n = code.size();
  const int side = (n + 2 * style.quiet) * style.module_pixels;
  Picture picture(side, side, style.light);
  for (int y = 0; y < side; ++y) {
    const int my = y / style.module_pixels - style.quiet;
    for (int x = 0; x < side; ++x) {
      const int mx = x / style.module_pixels - style.quiet;
      if (mx >= 0 && my >= 0 && mx < n && my < n && code.dark(mx, my)) picture.set_pixel(x, y, style.dark);
    }
  }
  return picture;
}

Picture scale_nearest(const Picture& source, int width, int height) {
  Picture out(width, height);
  if (source.empty()) return out;
  for (int y = 0; y < height; ++y) {
    const int sy = static_cast<int>((y + 0.5) * source.height / height);
    for (int x = 0; x < width; ++x) out.set_pixel(x, y, source.pixel(static_cast<int>((x + 0.5) * source.width / width), sy));
  }
  return out;
}

Picture qr_picture(const qr::QrCode& code) { return scale_nearest(draw_qr(code, PANEL_QR), QR_SIDE, QR_SIDE); }

Picture qr_picture(std::string_view text) { return qr_picture(qr::encode(text)); }

Picture browser_qr_picture(std::string_view text) { return draw_qr(qr::encode(text), BROWSER_QR); }

Picture tray_fallback_picture() {
  Picture picture(TRAY_PICTURE_SIDE, TRAY_PICTURE_SIDE, TRAY_GROUND);
  for (int y = 0; y < TRAY_PICTURE_SIDE; ++y) {
    for (int x = 0; x < TRAY_PICTURE_SIDE; ++x) {
      if (in_circle(x, y, 20, 44) && !in_circle(x, y, 24, 40)) picture.set_pixel(x, y, TRAY_RING);
      else if (in_circle(x, y, 8, 56)) picture.set_pixel(x, y, TRAY_DISC);
    }
  }
  return picture;
}

Picture tray_picture(const std::filesystem::path& logo_path, const PictureLoader& load,
                     const std::function<void(const std::string&)>& report_error) {
  std::error_code ec;
  if (std::filesystem::exists(logo_path, ec)) {
    try {
      const Picture logo = load(logo_path);
      Picture scaled = lanczos_resize(logo, TRAY_PICTURE_SIDE, TRAY_PICTURE_SIDE);
      if (scaled.empty()) throw std::runtime_error("the picture could not be scaled");
      return scaled;
    } catch (const std::exception& e) {
      report_error(std::string("Failed to load tray image from logo file: ") + e.what());
    }
  }
  try {
    return tray_fallback_picture();
  } catch (const std::exception&) {
    return Picture(TRAY_PICTURE_SIDE, TRAY_PICTURE_SIDE, Rgba{0, 0, 0, 255});
  }
}

Picture tray_picture(DesktopSeam& seam, const std::filesystem::path& logo_path) {
  const auto load = [&seam](const std::filesystem::path& path) {
    const std::u8string name = path.u8string();
    return seam.load_png(std::string(name.begin(), name.end()));
  };
  return tray_picture(logo_path, load, [](const std::string& message) { log::error(message); });
}

Picture tray_picture(DesktopSeam& seam) {
  return tray_picture(seam, std::filesystem::u8path(get_resource_path(TRAY_LOGO)));
}

}  // namespace kb::desktop
