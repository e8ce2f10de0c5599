#pragma once

#include "desktop/core/picture.h"

#include <string>

namespace kb::desktop {

// The QR code of `text` as the pairing panel shows it: the smallest symbol
// version that holds the text, 3-pixel modules, a 1-module quiet zone, dark
// modules RGB(99, 102, 241) on RGB(15, 23, 42), scaled to 120 x 120 with
// nearest-neighbour sampling; opaque. Throws std::runtime_error when the text
// cannot be encoded.
Picture make_qr_image(const std::string& text);

// The browser's QR code of `text`: dark modules RGB(15, 23, 42) on
// RGB(248, 250, 252), since phone cameras read dark on light; the smallest
// version that holds the text, 4-pixel modules and a 2-module quiet zone,
// not scaled (132 x 132 for version 3). Throws std::runtime_error when the
// text cannot be encoded.
Picture make_browser_qr_image(const std::string& text);

// Nearest-neighbour scaling that samples each target pixel's centre.
Picture scale_nearest(const Picture& source, int width, int height);

}  // namespace kb::desktop
