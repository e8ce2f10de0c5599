#include "desktop/qt/tray_image.h"

#include "desktop/core/pictures.h"
#include "desktop/qt/lanczos.h"
#include "service/logging.h"

#include <QImageReader>

#include <stdexcept>

namespace kb::desktop {

QImage make_tray_image(const std::string& path) {
  const auto load = [](const std::filesystem::path& file) {
    QImageReader reader(QString::fromStdString(file.string()));
    const QImage logo = reader.read();
    if (logo.isNull()) throw std::runtime_error(reader.errorString().toStdString() + ": " + file.string());
    return to_rgba(logo);
  };
  return to_qimage(pictures::tray_picture(path, load, [](const std::string& message) { log::error(message); }));
}

}  // namespace kb::desktop
