#pragma once

#include <QImage>

#include <string>

namespace kb::desktop {

// The tray picture, 64 x 64: the logo file at `logo_path` scaled with
// Lanczos resampling when it exists; otherwise, or when it cannot be read
// (ERROR record), the drawn picture: an indigo disc with a white ring on a
// transparent background; a black picture if even drawing fails.
QImage make_tray_image(const std::string& logo_path);

}  // namespace kb::desktop
