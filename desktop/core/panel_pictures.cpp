#include "desktop/core/panel_pictures.h"

#include "desktop/core/qr_modules.h"

#include <algorithm>
#include <array>
#include <cstdint>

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

}  // namespace

Picture scale_nearest(const Picture& source, int width, int height) {
  Picture out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    const int sy = static_cast<int>((y + 0.5) * source.height / height);
    for (int x = 0; x < width; ++x) {
      const int sx = static_cast<int>((x + 0.5) * source.width / width);
      const std::uint8_t* in = &source.rgba[(static_cast<std::size_t>(sy) * source.width + sx) * 4];
      std::copy(in, in + 4, &out.rgba[(static_cast<std::size_t>(y) * width + x) * 4]);
    }
  }
  return out;
}

Picture make_qr_image(const std::string& text) {
  const Picture symbol = draw_symbol(encode_qr(text), 1, 3, {99, 102, 241}, {15, 23, 42});
  return scale_nearest(symbol, 120, 120);
}

Picture make_browser_qr_image(const std::string& text) {
  return draw_symbol(encode_qr(text), 2, 4, {15, 23, 42}, {248, 250, 252});
}

}  // namespace kb::desktop
