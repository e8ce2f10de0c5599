// The core's pictures as GDI shows them: the tray icon keeps every pixel and
// its alpha, and a drawn QR picture lands pixel for pixel.
#include "desktop/win32/picture_gdi.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

kb::desktop::Picture gradient(int width, int height) {
  kb::desktop::Picture p{width, height, std::vector<std::uint8_t>(static_cast<size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* px = &p.rgba[(static_cast<size_t>(y) * width + x) * 4];
      px[0] = static_cast<std::uint8_t>(x * 4);
      px[1] = static_cast<std::uint8_t>(y * 4);
      px[2] = static_cast<std::uint8_t>(255 - x);
      px[3] = static_cast<std::uint8_t>((x + y) % 3 == 0 ? 0 : 255);
    }
  }
  return p;
}

// The 32-bit pixels of a bitmap, top-down, as B, G, R, A.
std::vector<std::uint8_t> pixels_of(HBITMAP bitmap, int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> out(static_cast<size_t>(width) * height * 4);
  HDC dc = GetDC(nullptr);
  GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), out.data(), &info, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  return out;
}

TEST(PictureGdi, TheIconKeepsEveryPixelWithItsAlpha) {
  const kb::desktop::Picture picture = gradient(64, 64);
  HICON icon = kb::win32::icon_from_picture(picture);
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  const std::vector<std::uint8_t> got = pixels_of(info.hbmColor, 64, 64);
  for (size_t i = 0; i < got.size(); i += 4) {
    ASSERT_EQ(got[i], picture.rgba[i + 2]) << i;
    ASSERT_EQ(got[i + 1], picture.rgba[i + 1]) << i;
    ASSERT_EQ(got[i + 2], picture.rgba[i]) << i;
    ASSERT_EQ(got[i + 3], picture.rgba[i + 3]) << i;
  }
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
  EXPECT_EQ(kb::win32::icon_from_picture(kb::desktop::Picture{}), nullptr);
}

TEST(PictureGdi, DrawingScalesWithWholeBlocksOfPixels) {
  // 12 x 12 drawn into 120 x 120: every source pixel a 10 x 10 block.
  const kb::desktop::Picture picture = gradient(12, 12);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = 120;
  info.bmiHeader.biHeight = -120;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP target = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, target);
  kb::win32::draw_picture(dc, picture, RECT{0, 0, 120, 120});
  GdiFlush();
  const auto* out = static_cast<const std::uint8_t*>(bits);
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 120; ++x) {
      const std::uint8_t* src = &picture.rgba[(static_cast<size_t>(y / 10) * 12 + x / 10) * 4];
      const std::uint8_t* dst = &out[(static_cast<size_t>(y) * 120 + x) * 4];
      ASSERT_EQ(dst[0], src[2]) << x << "," << y;
      ASSERT_EQ(dst[1], src[1]) << x << "," << y;
      ASSERT_EQ(dst[2], src[0]) << x << "," << y;
    }
  }
  SelectObject(dc, old);
  DeleteObject(target);
  DeleteDC(dc);
}

}  // namespace
