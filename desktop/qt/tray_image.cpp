#include "desktop/qt/tray_image.h"

#include "desktop/qt/lanczos.h"
#include "service/logging.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <filesystem>
#include <stdexcept>

namespace kb::desktop {
namespace {

constexpr int TRAY_SIZE = 64;

QImage load_logo(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  const QImage logo = reader.read();
  if (logo.isNull()) throw std::runtime_error(reader.errorString().toStdString() + ": " + path);
  QImage scaled = lanczos_resize(logo, TRAY_SIZE, TRAY_SIZE);
  if (scaled.isNull()) throw std::runtime_error("the picture could not be scaled");
  return scaled;
}

// An indigo disc with a white ring, on a transparent background.
QImage draw_fallback() {
  QImage picture(TRAY_SIZE, TRAY_SIZE, QImage::Format_ARGB32);
  if (picture.isNull()) throw std::runtime_error("no memory for the picture");
  picture.fill(qRgba(15, 23, 42, 0));
  QPainter p(&picture);
  if (!p.isActive()) throw std::runtime_error("cannot draw on the picture");
  p.setPen(Qt::NoPen);
  // Bounding boxes run from the first to the last pixel, both included.
  p.setBrush(QColor(99, 102, 241, 255));
  p.drawEllipse(QRectF(8, 8, 49, 49));
  QPainterPath ring;
  ring.setFillRule(Qt::OddEvenFill);
  ring.addEllipse(QRectF(20, 20, 25, 25));
  ring.addEllipse(QRectF(24, 24, 17, 17));
  p.fillPath(ring, QColor(248, 250, 252, 255));
  p.end();
  return picture;
}

}  // namespace

QImage make_tray_image(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    try {
      return load_logo(path);
    } catch (const std::exception& e) {
      log::error(std::string("Failed to load tray image from logo file: ") + e.what());
    }
  }
  try {
    return draw_fallback();
  } catch (const std::exception&) {
    QImage black(TRAY_SIZE, TRAY_SIZE, QImage::Format_RGB32);
    black.fill(Qt::black);
    return black;
  }
}

}  // namespace kb::desktop
