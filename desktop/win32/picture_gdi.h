#pragma once

#include "desktop/core/picture.h"

#include <windows.h>

namespace kb::win32 {

// Draws `picture` into `dest` with nearest-neighbour sampling (every source
// pixel becomes a block of whole screen pixels when the sizes allow it).
void draw_picture(HDC dc, const desktop::Picture& picture, const RECT& dest);

// An icon of the picture with its alpha channel; nullptr on failure. The
// caller destroys it.
HICON icon_from_picture(const desktop::Picture& picture);

}  // namespace kb::win32
