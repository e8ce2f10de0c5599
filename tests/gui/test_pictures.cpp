// The pictures of the windowed mode: the pairing QR code, the Lanczos
// resampler and the tray picture. No display needed.
#include "desktop/core/pictures.h"
#include "desktop/qt/lanczos.h"
#include "desktop/qt/qt_seam.h"
#include "service/logging.h"
#include "tests/gui/gui_support.h"

#include <QPainter>

namespace kb::test {
namespace {

using namespace desktop;
using desktop::qt::lanczos_resize;

constexpr QRgb QR_DARK = 0xFF6366F1, QR_LIGHT = 0xFF0F172A;

QImage image_of(const Picture& p) {
  return QImage(p.rgba.data(), p.width, p.height, p.width * 4, QImage::Format_RGBA8888).copy();
}

TEST(QrImage, UsesTheSmallestVersionThatHoldsTheText) {
  // Version 1 at level M holds 14 bytes, version 2 holds 26, version 3 holds 42.
  struct Case {
    std::size_t bytes;
    int modules;
  } cases[] = {{1, 21}, {14, 21}, {15, 25}, {26, 25}, {27, 29}, {42, 29}, {43, 33}};
  for (const auto& k : cases) {
    EXPECT_EQ(qr::encode(std::string(k.bytes, 'k')).size(), k.modules) << k.bytes;
  }
}

TEST(QrImage, EveryModuleIsThreePixelsInsideAOneModuleQuietZoneScaledTo120) {
  const std::string text = "192.168.1.20:8766:04931377";
  const qr::QrCode modules = qr::encode(text);
  const QImage qr = image_of(qr_picture(text));
  ASSERT_EQ(qr.size(), QSize(120, 120));
  const int n = modules.size() + 2;  // with the quiet zone
  const double px = 120.0 / (n * 3);  // final pixels per picture pixel
  auto at_module = [&](int mx, int my) {
    // The centre of the module's middle picture pixel, in the final picture.
    return qr.pixel(int((mx * 3 + 1.5) * px), int((my * 3 + 1.5) * px));
  };
  for (int my = 0; my < n; ++my) {
    for (int mx = 0; mx < n; ++mx) {
      const bool quiet = mx == 0 || my == 0 || mx == n - 1 || my == n - 1;
      const bool dark = !quiet && modules.dark(mx - 1, my - 1);
      ASSERT_EQ(at_module(mx, my), dark ? QR_DARK : QR_LIGHT) << mx << "," << my;
    }
  }
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 120; ++x) ASSERT_TRUE(qr.pixel(x, y) == QR_DARK || qr.pixel(x, y) == QR_LIGHT);
  EXPECT_EQ(decode_qr(qr), text);
}

TEST(QrImage, TextBeyondTheLargestVersionFails) {
  EXPECT_THROW(qr_picture(std::string(3000, 'k')), std::runtime_error);
  EXPECT_THROW(browser_qr_picture(std::string(3000, 'k')), std::runtime_error);
  EXPECT_EQ(decode_qr(image_of(qr_picture("a:1:" + std::string(200, 'z')))), "a:1:" + std::string(200, 'z'));
}

TEST(QrImage, TheBrowserCodeIsDarkOnLightWithFourPixelModulesAndATwoModuleQuietZone) {
  const std::string text = "http://192.168.1.20:8766/#pin=04931377";
  const qr::QrCode modules = qr::encode(text);
  const QImage qr = image_of(browser_qr_picture(text));
  const int n = modules.size() + 4;
  ASSERT_EQ(qr.size(), QSize(n * 4, n * 4));
  const QRgb dark = 0xFF0F172A, light = 0xFFF8FAFC;
  for (int y = 0; y < qr.height(); ++y) {
    for (int x = 0; x < qr.width(); ++x) {
      const int mx = x / 4 - 2, my = y / 4 - 2;
      const bool inside = mx >= 0 && my >= 0 && mx < modules.size() && my < modules.size();
      const bool is_dark = inside && modules.dark(mx, my);
      ASSERT_EQ(qr.pixel(x, y), is_dark ? dark : light) << x << "," << y;
    }
  }
  // Dark on light already: decode_qr looks at the negative, so undo that.
  QImage negative = qr.convertToFormat(QImage::Format_RGB32);
  negative.invertPixels();
  EXPECT_EQ(decode_qr(negative), text);
}

TEST(NearestScaling, SamplesEachTargetPixelCentre) {
  const Picture src{3, 1, {0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 255}};
  const QImage out = image_of(scale_nearest(src, 5, 1));
  // Centres 0.5..4.5 map to 0.3, 0.9, 1.5, 2.1, 2.7.
  const QRgb expected[] = {0xFF000000, 0xFF000000, 0xFFFFFFFF, 0xFFFF0000, 0xFFFF0000};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(out.pixel(x, 0), expected[x]) << x;
}

TEST(Lanczos, KeepsFlatColourAndSizes) {
  QImage flat(128, 96, QImage::Format_ARGB32);
  flat.fill(qRgba(99, 102, 241, 255));
  for (QSize size : {QSize(64, 64), QSize(200, 150), QSize(1, 1)}) {
    const QImage out = lanczos_resize(flat, size.width(), size.height());
    ASSERT_EQ(out.size(), size);
    for (int y = 0; y < out.height(); ++y)
      for (int x = 0; x < out.width(); ++x) ASSERT_EQ(out.pixel(x, y), qRgba(99, 102, 241, 255));
  }
  EXPECT_TRUE(lanczos_resize(QImage(), 64, 64).isNull());
}

TEST(Lanczos, TransparentPixelsLendNoColour) {
  // Left half fully transparent red, right half opaque blue.
  QImage src(64, 64, QImage::Format_ARGB32);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) src.setPixel(x, y, x < 32 ? qRgba(255, 0, 0, 0) : qRgba(0, 0, 255, 255));
  const QImage out = lanczos_resize(src, 16, 16);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const QRgb p = out.pixel(x, y);
      if (qAlpha(p) > 0) {
        EXPECT_LE(qRed(p), 1) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(qAlpha(out.pixel(0, 8)), 0);
  EXPECT_EQ(out.pixel(15, 8), qRgba(0, 0, 255, 255));
}

TEST(Lanczos, ShrinkingAveragesFineDetail) {
  // One-pixel stripes of black and white become even grey at a quarter size.
  QImage stripes(64, 64, QImage::Format_ARGB32);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) stripes.setPixel(x, y, x % 2 ? 0xFFFFFFFF : 0xFF000000);
  const QImage out = lanczos_resize(stripes, 16, 16);
  for (int x = 2; x < 14; ++x) EXPECT_NEAR(qRed(out.pixel(x, 8)), 128, 3) << x;
}

class TrayImage : public ::testing::Test {
 protected:
  void SetUp() override { log::setup(dir / "server.log"); }
  // The tray picture as the Qt front-end makes it, its logo read by the seam.
  QImage make_tray_image(const std::string& logo) { return desktop::qt::to_qimage(tray_picture(seam, logo)); }
  TempDir dir;
  desktop::qt::QtSeam seam;
};

TEST_F(TrayImage, WithoutALogoFileTheDrawnDiscAndRingOnTransparency) {
  const QImage p = make_tray_image((dir / "Logo@2x.png").string());
  ASSERT_EQ(p.size(), QSize(64, 64));
  EXPECT_TRUE(p.hasAlphaChannel());
  const QRgb indigo = qRgba(99, 102, 241, 255), white = qRgba(248, 250, 252, 255);
  EXPECT_EQ(qAlpha(p.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(p.pixel(63, 63)), 0);
  EXPECT_EQ(qAlpha(p.pixel(10, 10)), 0);  // outside the disc, inside its box
  EXPECT_EQ(p.pixel(12, 32), indigo);     // disc
  EXPECT_EQ(p.pixel(32, 52), indigo);
  EXPECT_EQ(p.pixel(32, 32), indigo);     // inside the ring
  EXPECT_EQ(p.pixel(21, 32), white);      // ring, 4 pixels wide
  EXPECT_EQ(p.pixel(23, 32), white);
  EXPECT_EQ(p.pixel(42, 32), white);
  EXPECT_EQ(p.pixel(32, 21), white);
  EXPECT_EQ(p.pixel(25, 32), indigo);
  EXPECT_EQ(read_file(dir / "server.log"), "");
}

TEST_F(TrayImage, ALogoFileIsScaledTo64) {
  QImage logo(128, 128, QImage::Format_ARGB32);
  logo.fill(Qt::transparent);
  {
    QPainter painter(&logo);
    painter.fillRect(QRect(64, 0, 64, 128), QColor(16, 185, 129));
  }
  const auto file = dir / "Logo@2x.png";
  ASSERT_TRUE(logo.save(QString::fromStdString(file.string())));
  const QImage p = make_tray_image(file.string());
  ASSERT_EQ(p.size(), QSize(64, 64));
  EXPECT_EQ(qAlpha(p.pixel(4, 32)), 0);
  EXPECT_EQ(p.pixel(60, 32), qRgba(16, 185, 129, 255));
}

TEST_F(TrayImage, AnUnreadableLogoFileIsReportedAndTheDrawnPictureUsed) {
  const auto file = dir / "Logo@2x.png";
  write_file(file, "not a picture");
  const QImage p = make_tray_image(file.string());
  EXPECT_EQ(p.size(), QSize(64, 64));
  EXPECT_EQ(p.pixel(12, 32), qRgba(99, 102, 241, 255));
  EXPECT_NE(read_file(dir / "server.log").find("[ERROR] Failed to load tray image from logo file: "),
            std::string::npos);
}

}  // namespace
}  // namespace kb::test
