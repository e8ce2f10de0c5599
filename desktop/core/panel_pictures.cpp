#include "desktop/core/panel_pictures.h"

#include "desktop/core/pictures.h"
#include "desktop/core/qr_modules.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace kb::desktop {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

// The symbol with its quiet zone, `module_pixels` pixels per module, opaque.
Picture draw_symbol(const QrModules& modules, int quiet, int module_pixels, Rgb dark, Rgb light) {
  const int side = (modules.width + 2 * quiet) * module_pixels;
  Picture picture{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side * 4)};
  for (int y = 0; y < side; ++y) {
    const int my = y / module_pixels - quiet;
    for (int x = 0; x < side; ++x) {
      const int mx = x / module_pixels - quiet;
      const bool is_dark = mx >= 0 && my >= 0 && mx < modules.width && my < modules.width &&
                           modules.dark[static_cast<std::size_t>(my) * modules.width + mx];
      const Rgb& c = is_dark ? dark : light;
      std::uint8_t* p = &picture.rgba[(static_cast<std::size_t>(y) * side + x) * 4];
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
      p[3] = 255;
    }
  }
  return picture;
}

Picture picture_of(pictures::RgbaImage image) { return {image.width, image.height, std::move(image.bytes)}; }

}  // namespace

Picture scale_nearest(const Picture& source, int width, int height) {
  pictures::RgbaImage in;
  in.width = source.width;
  in.height = source.height;
  in.bytes = source.rgba;
  return picture_of(pictures::scale_nearest(in, width, height));
}

Picture make_qr_image(const std::string& text) { return picture_of(pictures::qr_picture(text)); }

Picture make_browser_qr_image(const std::string& text) {
  return draw_symbol(encode_qr(text), 2, 4, {15, 23, 42}, {248, 250, 252});
}

}  // namespace kb::desktop
