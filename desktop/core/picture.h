#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kb::desktop {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// A picture as the core makes it and a front-end draws it: `width` x `height`
// pixels, row by row from the top, four bytes each in the order R, G, B, A
// (straight, not premultiplied alpha). An empty picture (0 x 0) means "none".
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  Picture() = default;
  Picture(int w, int h, std::vector<std::uint8_t> bytes) : width(w), height(h), rgba(std::move(bytes)) {}
  Picture(int w, int h, Rgba fill = {}) : width(w), height(h), rgba(std::size_t(w) * std::size_t(h) * 4) {
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = fill.r;
      rgba[i + 1] = fill.g;
      rgba[i + 2] = fill.b;
      rgba[i + 3] = fill.a;
    }
  }

  bool empty() const { return width <= 0 || height <= 0; }
  Rgba pixel(int x, int y) const {
    const std::uint8_t* p = &rgba[offset(x, y)];
    return {p[0], p[1], p[2], p[3]};
  }
  void set_pixel(int x, int y, Rgba c) {
    std::uint8_t* p = &rgba[offset(x, y)];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = c.a;
  }

 private:
  std::size_t offset(int x, int y) const { return (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4; }
};

}  // namespace kb::desktop
