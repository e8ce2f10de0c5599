#pragma once

#include <cstdint>
#include <vector>

namespace kb::desktop {

// A picture as the core hands it to a front-end: `width` x `height` pixels,
// row by row from the top, four bytes each in the order R, G, B, A (straight,
// not premultiplied alpha). An empty picture (0 x 0) means "none".
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  bool empty() const { return width <= 0 || height <= 0; }
};

}  // namespace kb::desktop
