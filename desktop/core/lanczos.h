#pragma once

#include "desktop/core/picture.h"

namespace kb::desktop {

// Resamples `source` to `width` x `height` with a separable Lanczos-3 filter
// (widened when shrinking, so every source pixel counts). Works on
// premultiplied alpha, so transparent pixels do not bleed colour. An empty
// picture for an empty source or size.
Picture lanczos_resize(const Picture& source, int width, int height);

}  // namespace kb::desktop
