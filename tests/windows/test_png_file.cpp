// The window's PNG reader (the Windows Imaging Component) under Wine: the
// logo decodes to the very pixels ImageMagick reads from it.
#include "desktop/win32/png_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> bytes_of(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PngFile, TheLogoDecodesToStraightRgbaAsImageMagickReadsIt) {
  const kb::desktop::Picture picture = kb::win32::read_png_file(KB_LOGO_PNG);
  const std::vector<std::uint8_t> expected = bytes_of(KB_LOGO_RGBA);
  ASSERT_EQ(picture.width, 128);
  ASSERT_EQ(picture.height, 128);
  ASSERT_EQ(expected.size(), 128u * 128u * 4u);
  EXPECT_TRUE(picture.rgba == expected);
}

TEST(PngFile, WhatIsNoPngIsAnErrorWithItsReason) {
  const std::string path = std::string(KB_TEST_TMP) + "/not-a-picture.png";
  {
    std::ofstream out(path, std::ios::binary);
    out << "plain text, no picture";
  }
  for (const std::string& p : {path, std::string(KB_TEST_TMP) + "/missing.png"}) {
    try {
      kb::win32::read_png_file(p);
      ADD_FAILURE() << p << " decoded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("failed (0x"), std::string::npos) << e.what();
    }
  }
  std::remove(path.c_str());
}

}  // namespace
