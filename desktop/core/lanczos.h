#pragma once

#include "desktop/core/rgba_image.h"

namespace kb::pictures {

// Resamples `source` to `width` x `height` with a separable Lanczos-3 filter
// (widened when shrinking, so every source pixel counts). Works on
// premultiplied alpha, so transparent pixels do not bleed colour. An empty
// picture for an empty source or size.
RgbaImage lanczos_resize(const RgbaImage& source, int width, int height);

}  // namespace kb::pictures
