// The windowed mode's pictures on RGBA buffers: the tray picture, drawn or
// from a logo, and the Lanczos resampler, against the pixels the Qt desktop
// made before they moved here. Pure computation: runs under Wine as well.
#include "desktop/core/lanczos.h"
#include "desktop/core/pictures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

namespace kb::test {
namespace {

using desktop::Picture;
using desktop::Rgba;

constexpr Rgba GROUND{15, 23, 42, 0}, INDIGO{99, 102, 241, 255}, WHITE{248, 250, 252, 255};

// The drawn tray picture as Qt's painter made it ('.' ground, 'o' disc, 'w'
// ring). Its aliased ellipse sits half a pixel low (rows 9 to 56, columns 8
// to 56); the picture here is drawn round, so the disc's edge may differ.
const char* const QT_TRAY_PICTURE[64] = {
      "................................................................",
      "................................................................",
      "................................................................",
      "................................................................",
      "................................................................",
      "................................................................",
      "................................................................",
      "................................................................",
      "................................................................",
      "...........................ooooooooooo..........................",
      ".......................ooooooooooooooooooo......................",
      ".....................ooooooooooooooooooooooo....................",
      "...................ooooooooooooooooooooooooooo..................",
      ".................ooooooooooooooooooooooooooooooo................",
      "................ooooooooooooooooooooooooooooooooo...............",
      "...............ooooooooooooooooooooooooooooooooooo..............",
      "..............ooooooooooooooooooooooooooooooooooooo.............",
      ".............ooooooooooooooooooooooooooooooooooooooo............",
      ".............ooooooooooooooooooooooooooooooooooooooo............",
      "............ooooooooooooooooooooooooooooooooooooooooo...........",
      "...........oooooooooooooooooowwwwwwwoooooooooooooooooo..........",
      "...........oooooooooooooooowwwwwwwwwwwoooooooooooooooo..........",
      "..........ooooooooooooooowwwwwwwwwwwwwwwooooooooooooooo.........",
      "..........oooooooooooooowwwwwwwwwwwwwwwwwoooooooooooooo.........",
      ".........oooooooooooooowwwwwwwooooowwwwwwwoooooooooooooo........",
      ".........ooooooooooooowwwwwwooooooooowwwwwwooooooooooooo........",
      ".........ooooooooooooowwwwooooooooooooowwwwooooooooooooo........",
      "........ooooooooooooowwwwwooooooooooooowwwwwooooooooooooo.......",
      "........ooooooooooooowwwwooooooooooooooowwwwooooooooooooo.......",
      "........oooooooooooowwwwwooooooooooooooowwwwwoooooooooooo.......",
      "........oooooooooooowwwwooooooooooooooooowwwwoooooooooooo.......",
      "........oooooooooooowwwwooooooooooooooooowwwwoooooooooooo.......",
      "........oooooooooooowwwwooooooooooooooooowwwwoooooooooooo.......",
      "........oooooooooooowwwwooooooooooooooooowwwwoooooooooooo.......",
      "........oooooooooooowwwwooooooooooooooooowwwwoooooooooooo.......",
      "........oooooooooooowwwwwooooooooooooooowwwwwoooooooooooo.......",
      "........ooooooooooooowwwwooooooooooooooowwwwooooooooooooo.......",
      "........ooooooooooooowwwwwooooooooooooowwwwwooooooooooooo.......",
      "........oooooooooooooowwwwooooooooooooowwwwoooooooooooooo.......",
      ".........ooooooooooooowwwwwwooooooooowwwwwwooooooooooooo........",
      ".........oooooooooooooowwwwwwwooooowwwwwwwoooooooooooooo........",
      ".........ooooooooooooooowwwwwwwwwwwwwwwwwooooooooooooooo........",
      "..........ooooooooooooooowwwwwwwwwwwwwwwooooooooooooooo.........",
      "..........ooooooooooooooooowwwwwwwwwwwooooooooooooooooo.........",
      "...........oooooooooooooooooowwwwwwwoooooooooooooooooo..........",
      "...........ooooooooooooooooooooooooooooooooooooooooooo..........",
      "............ooooooooooooooooooooooooooooooooooooooooo...........",
      ".............ooooooooooooooooooooooooooooooooooooooo............",
      ".............ooooooooooooooooooooooooooooooooooooooo............",
      "..............ooooooooooooooooooooooooooooooooooooo.............",
      "...............ooooooooooooooooooooooooooooooooooo..............",
      "................ooooooooooooooooooooooooooooooooo...............",
      ".................ooooooooooooooooooooooooooooooo................",
      "...................ooooooooooooooooooooooooooo..................",
      ".....................ooooooooooooooooooooooo....................",
      ".......................ooooooooooooooooooo......................",
      "...........................ooooooooooo..........................",
      "................................................................",
      "................................................................",
      "................................................................",
      "................................................................",
      "................................................................",
      "................................................................",
      "................................................................",
};

char kind(Rgba p) {
  if (p == GROUND) return '.';
  if (p == INDIGO) return 'o';
  if (p == WHITE) return 'w';
  return '?';
}

TEST(TrayPicture, TheDrawnDiscAndRingMatchQtsWithinTheDiscsEdge) {
  const Picture p = desktop::tray_fallback_picture();
  ASSERT_EQ(p.width, 64);
  ASSERT_EQ(p.height, 64);
  int edge_differences = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const char got = kind(p.pixel(x, y)), qt = QT_TRAY_PICTURE[y][x];
      ASSERT_NE(got, '?') << x << "," << y;
      if (got == qt) continue;
      // Only ground against disc, and only where Qt's picture has both kinds
      // within one pixel.
      ASSERT_TRUE((got == '.' && qt == 'o') || (got == 'o' && qt == '.')) << x << "," << y;
      bool edge = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx >= 0 && ny >= 0 && nx < 64 && ny < 64 && QT_TRAY_PICTURE[ny][nx] != qt) edge = true;
        }
      EXPECT_TRUE(edge) << x << "," << y;
      ++edge_differences;
    }
  }
  EXPECT_LE(edge_differences, 64);  // of the disc's edge of about 150 pixels
  // Round: the same mirrored about pixel 32 and transposed.
  for (int y = 1; y < 64; ++y)
    for (int x = 1; x < 64; ++x) {
      ASSERT_EQ(p.pixel(x, y), p.pixel(64 - x, y)) << x << "," << y;
      ASSERT_EQ(p.pixel(x, y), p.pixel(y, x)) << x << "," << y;
    }
}

class TrayPictureFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("kb-pictures-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  Picture picture(const desktop::PictureLoader& load) {
    return desktop::tray_picture(logo, load, [this](const std::string& m) { errors.push_back(m); });
  }
  std::filesystem::path dir, logo;
  std::vector<std::string> errors;
  int loads = 0;
};

TEST_F(TrayPictureFile, TheLogoIsScaledTo64OrTheDrawnPictureTakesItsPlace) {
  logo = dir / "Logo@2x.png";
  auto fail = [this](const std::filesystem::path&) -> Picture {
    ++loads;
    throw std::runtime_error("not a PNG file");
  };
  // No file: the drawn picture, the loader not asked, nothing reported.
  EXPECT_EQ(picture(fail).rgba, desktop::tray_fallback_picture().rgba);
  EXPECT_EQ(loads, 0);
  EXPECT_TRUE(errors.empty());

  std::ofstream(logo) << "x";
  EXPECT_EQ(picture(fail).rgba, desktop::tray_fallback_picture().rgba);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(errors, std::vector<std::string>{"Failed to load tray image from logo file: not a PNG file"});

  errors.clear();
  EXPECT_EQ(picture([](const std::filesystem::path&) { return Picture(); }).rgba,
            desktop::tray_fallback_picture().rgba);
  EXPECT_EQ(errors, std::vector<std::string>{"Failed to load tray image from logo file: the picture could not be scaled"});

  // A 128 x 128 logo: transparent left half, opaque green right half.
  errors.clear();
  const Picture scaled = picture([this](const std::filesystem::path& file) {
    EXPECT_EQ(file, logo);
    Picture l(128, 128);
    for (int y = 0; y < 128; ++y)
      for (int x = 64; x < 128; ++x) l.set_pixel(x, y, {16, 185, 129, 255});
    return l;
  });
  ASSERT_EQ(scaled.width, 64);
  ASSERT_EQ(scaled.height, 64);
  EXPECT_EQ(scaled.pixel(4, 32).a, 0);
  EXPECT_EQ(scaled.pixel(60, 32), (Rgba{16, 185, 129, 255}));
  EXPECT_TRUE(errors.empty());
}

TEST(Lanczos, GivesTheResultsOfTheQtDesktopsResampler) {
  // A 9 x 7 picture with steep changes of colour and alpha, shrunk and grown;
  // the expected pixels are what the resampler gave on QImage. Compared
  // premultiplied, where colour under little alpha cannot weigh.
  Picture src(9, 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x)
      src.set_pixel(x, y, {std::uint8_t((x * 37 + y * 11) % 256), std::uint8_t((x * 5 + y * 53) % 256),
                           std::uint8_t((x * y * 29) % 256), std::uint8_t((x * 31 + y * 17 + 40) % 256)});
  struct Case {
    int width, height, row;
    std::vector<Rgba> pixels;  // that row
  } cases[] = {
      {4, 3, 0, {{29, 36, 7, 70}, {111, 50, 70, 142}, {202, 65, 84, 201}, {163, 61, 133, 50}}},
      {4, 3, 1, {{48, 166, 72, 106}, {147, 173, 138, 199}, {204, 174, 145, 135}, {11, 215, 159, 45}}},
      {4, 3, 2, {{84, 71, 89, 155}, {168, 83, 103, 203}, {157, 85, 107, 57}, {61, 104, 149, 96}}},
      {13, 11, 5, {{32, 160, 0, 89}, {49, 162, 29, 104}, {78, 164, 128, 131}, {105, 167, 181, 151},
                   {130, 173, 58, 172}, {154, 176, 3, 190}, {181, 179, 93, 215}, {219, 191, 174, 255},
                   {230, 185, 184, 165}, {234, 212, 0, 12}, {0, 202, 0, 29}, {64, 198, 154, 76},
                   {78, 201, 189, 85}}},
  };
  auto premultiplied = [](int c, int a) { return (c * a + 127) / 255; };
  for (const auto& k : cases) {
    const Picture out = desktop::lanczos_resize(src, k.width, k.height);
    ASSERT_EQ(out.width, k.width);
    ASSERT_EQ(out.height, k.height);
    for (int x = 0; x < k.width; ++x) {
      const Rgba got = out.pixel(x, k.row), want = k.pixels[std::size_t(x)];
      EXPECT_NEAR(got.a, want.a, 1) << k.width << "x" << k.height << " at " << x << "," << k.row;
      for (auto channel : {&Rgba::r, &Rgba::g, &Rgba::b})
        EXPECT_NEAR(premultiplied(got.*channel, got.a), premultiplied(want.*channel, want.a), 1)
            << k.width << "x" << k.height << " at " << x << "," << k.row;
    }
  }
  EXPECT_TRUE(desktop::lanczos_resize(Picture(), 64, 64).empty());
  EXPECT_TRUE(desktop::lanczos_resize(src, 0, 64).empty());
}

}  // namespace
}  // namespace kb::test
