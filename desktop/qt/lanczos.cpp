#include "desktop/qt/lanczos.h"

#include "desktop/core/lanczos.h"

#include <cstring>

namespace kb::desktop::qt {

Picture to_rgba(const QImage& picture) {
  if (picture.isNull()) return {};
  const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
  Picture out(rgba.width(), rgba.height());
  const std::size_t row = std::size_t(rgba.width()) * 4;
  for (int y = 0; y < rgba.height(); ++y) std::memcpy(&out.rgba[row * std::size_t(y)], rgba.constScanLine(y), row);
  return out;
}

QImage to_qimage(const Picture& picture) {
  if (picture.empty()) return {};
  QImage rgba(picture.width, picture.height, QImage::Format_RGBA8888);
  const std::size_t row = std::size_t(picture.width) * 4;
  for (int y = 0; y < picture.height; ++y) std::memcpy(rgba.scanLine(y), &picture.rgba[row * std::size_t(y)], row);
  return rgba.convertToFormat(QImage::Format_ARGB32);
}

QImage lanczos_resize(const QImage& source, int width, int height) {
  return to_qimage(desktop::lanczos_resize(to_rgba(source), width, height));
}

}  // namespace kb::desktop::qt
