// Writes the application icon in the given square sizes from one picture,
// with the tray picture's Lanczos resampler. A picture that is not square is
// centred on a transparent square first.
//
// Usage: kb-scale-icons SOURCE.png OUTPUT_DIR SIZE...
// Each size N becomes OUTPUT_DIR/NxN/apps/kelvoro-bridge.png (RGBA).
#include "desktop/qt/lanczos.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <string>

namespace {

QImage squared(const QImage& picture) {
  const int side = std::max(picture.width(), picture.height());
  QImage square(side, side, QImage::Format_ARGB32);
  square.fill(Qt::transparent);
  QPainter p(&square);
  p.drawImage((side - picture.width()) / 2, (side - picture.height()) / 2, picture);
  return square;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SOURCE.png OUTPUT_DIR SIZE...\n", argv[0]);
    return 2;
  }
  QImage source(QString::fromLocal8Bit(argv[1]));
  if (source.isNull()) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  // Pixels, not the display scale Qt reads from an "@2x" file name.
  source.setDevicePixelRatio(1);
  const QImage square = squared(source.convertToFormat(QImage::Format_ARGB32));
  for (int i = 3; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size <= 0) {
      std::fprintf(stderr, "%s: not a size: %s\n", argv[0], argv[i]);
      return 2;
    }
    const QString dir = QString("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
    const QString file = dir + "/kelvoro-bridge.png";
    if (!QDir().mkpath(dir) || !kb::desktop::qt::lanczos_resize(square, size, size).save(file, "PNG")) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], file.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
