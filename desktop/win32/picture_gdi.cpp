#include "desktop/win32/picture_gdi.h"

#include <cstring>
#include <vector>

namespace kb::win32 {
namespace {

// The picture's pixels as a top-down 32-bit DIB (B, G, R, A per pixel).
std::vector<std::uint8_t> bgra(const desktop::Picture& picture) {
  std::vector<std::uint8_t> out(picture.rgba.size());
  for (size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
    out[i] = picture.rgba[i + 2];
    out[i + 1] = picture.rgba[i + 1];
    out[i + 2] = picture.rgba[i];
    out[i + 3] = picture.rgba[i + 3];
  }
  return out;
}

BITMAPINFO header(const desktop::Picture& picture) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = picture.width;
  info.bmiHeader.biHeight = -picture.height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

}  // namespace

void draw_picture(HDC dc, const desktop::Picture& picture, const RECT& dest) {
  if (picture.empty() || picture.rgba.size() < static_cast<size_t>(picture.width) * picture.height * 4) return;
  const std::vector<std::uint8_t> pixels = bgra(picture);
  const BITMAPINFO info = header(picture);
  const int old = SetStretchBltMode(dc, COLORONCOLOR);
  StretchDIBits(dc, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top, 0, 0, picture.width,
                picture.height, pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
  SetStretchBltMode(dc, old);
}

HICON icon_from_picture(const desktop::Picture& picture) {
  if (picture.empty() || picture.rgba.size() < static_cast<size_t>(picture.width) * picture.height * 4) {
    return nullptr;
  }
  BITMAPINFO info = header(picture);
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr) return nullptr;
  const std::vector<std::uint8_t> pixels = bgra(picture);
  std::memcpy(bits, pixels.data(), pixels.size());
  // The mask is unused with a 32-bit colour bitmap, but must exist.
  HBITMAP mask = CreateBitmap(picture.width, picture.height, 1, 1, nullptr);
  ICONINFO icon{TRUE, 0, 0, mask, colour};
  HICON result = CreateIconIndirect(&icon);
  DeleteObject(mask);
  DeleteObject(colour);
  return result;
}

}  // namespace kb::win32
