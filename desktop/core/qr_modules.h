#pragma once

#include <string>
#include <vector>

namespace kb::desktop {

// A QR symbol, one module per entry: true for dark, row by row, without a
// quiet zone. `width` modules on each side.
struct QrModules {
  int width = 0;
  std::vector<bool> dark;
};

// The symbol of `text` in byte mode, error correction level M, the smallest
// version that holds it. Throws std::runtime_error when it is too long.
QrModules encode_qr(const std::string& text);

}  // namespace kb::desktop
