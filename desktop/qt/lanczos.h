#pragma once

#include "desktop/core/picture.h"

#include <QImage>

namespace kb::desktop::qt {

// Resamples `source` to `width` x `height` with a separable Lanczos-3 filter
// (widened when shrinking, so every source pixel counts). Works on
// premultiplied alpha, so transparent pixels do not bleed colour. Returns an
// ARGB32 picture; a null picture for a null source or an empty size.
QImage lanczos_resize(const QImage& source, int width, int height);

// Between Qt's pictures and the core's RGBA buffers. to_qimage gives ARGB32.
Picture to_rgba(const QImage& picture);
QImage to_qimage(const Picture& picture);

}  // namespace kb::desktop::qt
