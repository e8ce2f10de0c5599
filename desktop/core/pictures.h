#pragma once

// The windowed mode's pictures on plain RGBA buffers: the pairing panel's QR
// code and the tray picture. Reading a PNG file is the front-end's part.

#include "desktop/core/qr_code.h"
#include "desktop/core/rgba_image.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kb::pictures {

inline constexpr Rgba QR_DARK{99, 102, 241, 255};
inline constexpr Rgba QR_LIGHT{15, 23, 42, 255};
inline constexpr int QR_PICTURE_SIZE = 120;
inline constexpr int TRAY_PICTURE_SIZE = 64;

// The pairing panel's QR code of `code`: 3-pixel modules in a 1-module quiet
// zone, dark modules QR_DARK on QR_LIGHT, scaled to 120 x 120 with
// nearest-neighbour sampling. Opaque.
RgbaImage qr_picture(const qr::QrCode& code);
// The same for `text`, encoded at level M in the smallest version that holds
// it; throws qr::TooLong when none does.
RgbaImage qr_picture(std::string_view text);

// Nearest-neighbour scaling that samples each target pixel's centre.
RgbaImage scale_nearest(const RgbaImage& source, int width, int height);

// The drawn tray picture, 64 x 64: a fully transparent ground, an indigo disc
// over pixels 8 to 56 and a white ring 4 pixels wide over pixels 20 to 44.
RgbaImage tray_fallback_picture();

// Reads a picture file; throws std::exception with the reason when it cannot.
using PictureLoader = std::function<RgbaImage(const std::filesystem::path&)>;

// The tray picture, 64 x 64: the logo at `logo_path` scaled with Lanczos
// resampling when the file exists; when it cannot be read or scaled,
// `report_error` gets "Failed to load tray image from logo file: {reason}"
// and the drawn picture follows, as it does without a file. Should even
// drawing fail, opaque black.
RgbaImage tray_picture(const std::filesystem::path& logo_path, const PictureLoader& load,
                       const std::function<void(const std::string&)>& report_error);

}  // namespace kb::pictures
