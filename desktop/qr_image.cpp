#include "desktop/qr_image.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace kb::desktop {
namespace {

constexpr int MODULE_PIXELS = 3;
constexpr int QUIET_MODULES = 1;
constexpr int FINAL_SIZE = 120;
const QRgb DARK = qRgb(99, 102, 241);
const QRgb LIGHT = qRgb(15, 23, 42);

}  // namespace

QrModules encode_qr(const std::string& text) {
  // Version 0 asks for the smallest version that holds the text. The text is
  // split into numeric, alphanumeric and 8-bit runs, case kept, no Kanji.
  errno = 0;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!code) {
    const int err = errno;
    if (err == ERANGE) throw std::runtime_error("the text is too long for a QR code");
    throw std::runtime_error(std::string("QR encoding failed: ") + (err ? std::strerror(err) : "unknown error"));
  }
  QrModules modules;
  modules.width = code->width;
  modules.dark.resize(static_cast<std::size_t>(code->width) * code->width);
  for (std::size_t i = 0; i < modules.dark.size(); ++i) modules.dark[i] = (code->data[i] & 1) != 0;
  return modules;
}

QImage scale_nearest(const QImage& source, int width, int height) {
  const QImage src = source.convertToFormat(QImage::Format_RGB32);
  QImage out(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    const int sy = static_cast<int>((y + 0.5) * src.height() / height);
    const auto* in = reinterpret_cast<const QRgb*>(src.constScanLine(sy));
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < width; ++x) line[x] = in[static_cast<int>((x + 0.5) * src.width() / width)];
  }
  return out;
}

QImage make_qr_image(const std::string& text) {
  if (text.find('\0') != std::string::npos) throw std::runtime_error("the text holds a NUL character");
  const QrModules modules = encode_qr(text);
  const int side = (modules.width + 2 * QUIET_MODULES) * MODULE_PIXELS;
  QImage picture(side, side, QImage::Format_RGB32);
  picture.fill(LIGHT);
  for (int my = 0; my < modules.width; ++my) {
    for (int mx = 0; mx < modules.width; ++mx) {
      if (!modules.dark[static_cast<std::size_t>(my) * modules.width + mx]) continue;
      const int x0 = (mx + QUIET_MODULES) * MODULE_PIXELS, y0 = (my + QUIET_MODULES) * MODULE_PIXELS;
      for (int y = y0; y < y0 + MODULE_PIXELS; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = x0; x < x0 + MODULE_PIXELS; ++x) line[x] = DARK;
      }
    }
  }
  return scale_nearest(picture, FINAL_SIZE, FINAL_SIZE);
}

}  // namespace kb::desktop
