#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kb::pictures {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// A picture in memory: rows from the top, each pixel four bytes R, G, B, A,
// alpha not premultiplied. Empty when width or height is 0.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bytes;

  RgbaImage() = default;
  RgbaImage(int w, int h, Rgba fill = {}) : width(w), height(h), bytes(std::size_t(w) * std::size_t(h) * 4) {
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
      bytes[i] = fill.r;
      bytes[i + 1] = fill.g;
      bytes[i + 2] = fill.b;
      bytes[i + 3] = fill.a;
    }
  }
  bool empty() const { return width <= 0 || height <= 0; }
  Rgba pixel(int x, int y) const {
    const std::uint8_t* p = &bytes[offset(x, y)];
    return {p[0], p[1], p[2], p[3]};
  }
  void set_pixel(int x, int y, Rgba c) {
    std::uint8_t* p = &bytes[offset(x, y)];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = c.a;
  }

 private:
  std::size_t offset(int x, int y) const { return (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4; }
};

}  // namespace kb::pictures
