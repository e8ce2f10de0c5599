#pragma once

// The windowed mode's pictures: the pairing panel's and the browser's QR
// codes and the tray picture. Reading a PNG file is the seam's part.

#include "desktop/core/desktop_seam.h"
#include "desktop/core/picture.h"
#include "qr/qr_code.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kb::desktop {

// The pairing panel's QR code: its side in pixels and its colours.
inline constexpr int QR_SIDE = 120;
inline constexpr Rgba QR_DARK{99, 102, 241, 255};
inline constexpr Rgba QR_LIGHT{15, 23, 42, 255};
// The browser's QR code: dark on light, since phone cameras read that.
inline constexpr Rgba BROWSER_QR_DARK{15, 23, 42, 255};
inline constexpr Rgba BROWSER_QR_LIGHT{248, 250, 252, 255};
// The tray picture's side in pixels, and the logo it is made from.
inline constexpr int TRAY_PICTURE_SIDE = 64;
inline constexpr const char* TRAY_LOGO = "Logo@2x.png";

// How a symbol is drawn: `quiet` modules of quiet zone on each side, each
// module `module_pixels` pixels square.
struct QrStyle {
  int quiet = 0;
  int module_pixels = 1;
  Rgba dark;
  Rgba light;
};

// The symbol with its quiet zone, opaque, not scaled.
Picture draw_qr(const qr::QrCode& code, const QrStyle& style);

// The pairing panel's QR code of `code`: 3-pixel modules in a 1-module quiet
// zone, dark modules QR_DARK on QR_LIGHT, scaled to QR_SIDE x QR_SIDE with
// nearest-neighbour sampling. Opaque.
Picture qr_picture(const qr::QrCode& code);
// The same for `text`, encoded at level M in the smallest version that holds
// it; throws qr::TooLong (a std::runtime_error) when none does.
Picture qr_picture(std::string_view text);

// The browser's QR code of `text`: BROWSER_QR_DARK on BROWSER_QR_LIGHT, the
// smallest version that holds the text, 4-pixel modules and a 2-module quiet
// zone, not scaled (132 x 132 for version 3). Throws qr::TooLong when the
// text cannot be encoded.
Picture browser_qr_picture(std::string_view text);

// Nearest-neighbour scaling that samples each target pixel's centre.
Picture scale_nearest(const Picture& source, int width, int height);

// The drawn tray picture, 64 x 64: a fully transparent ground, an indigo disc
// over pixels 8 to 56 and a white ring 4 pixels wide over pixels 20 to 44.
Picture tray_fallback_picture();

// Reads a picture file; throws std::exception with the reason when it cannot.
using PictureLoader = std::function<Picture(const std::filesystem::path&)>;

// The tray picture, 64 x 64: the logo at `logo_path` scaled with Lanczos
// resampling when the file exists; when it cannot be read or scaled,
// `report_error` gets "Failed to load tray image from logo file: {reason}"
// and the drawn picture follows, as it does without a file. Should even
// drawing fail, opaque black.
Picture tray_picture(const std::filesystem::path& logo_path, const PictureLoader& load,
                     const std::function<void(const std::string&)>& report_error);
// The same with the file read by the seam and the failure as an ERROR record;
// the program's is TRAY_LOGO beside it.
Picture tray_picture(DesktopSeam& seam, const std::filesystem::path& logo_path);
Picture tray_picture(DesktopSeam& seam);

}  // namespace kb::desktop
