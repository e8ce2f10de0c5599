#pragma once

#include <QImage>

#include <string>
#include <vector>

namespace kb::desktop {

// The QR code of `text` as the pairing panel shows it: the smallest symbol
// version that holds the text (error correction level M), 3-pixel modules, a
// 1-module quiet zone, dark modules RGB(99, 102, 241) on RGB(15, 23, 42),
// scaled to 120 x 120 with nearest-neighbour sampling. Throws
// std::runtime_error when the text cannot be encoded.
QImage make_qr_image(const std::string& text);

// One module per pixel: true for dark, row by row, without a quiet zone.
struct QrModules {
  int width = 0;
  std::vector<bool> dark;
};
QrModules encode_qr(const std::string& text);

// Nearest-neighbour scaling that samples each target pixel's centre.
QImage scale_nearest(const QImage& source, int width, int height);

}  // namespace kb::desktop
