#pragma once

#include "desktop/core/picture.h"

#include <string>

namespace kb::win32 {

// Decodes a PNG file with the Windows Imaging Component into straight RGBA.
// Throws std::runtime_error with a readable description.
desktop::Picture read_png_file(const std::string& path);

}  // namespace kb::win32
