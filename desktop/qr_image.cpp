#include "desktop/qr_image.h"

#include "desktop/core/pictures.h"
#include "desktop/core/qr_code.h"
#include "desktop/lanczos.h"

namespace kb::desktop {

QrModules encode_qr(const std::string& text) {
  const qr::QrCode code = qr::encode(text);
  QrModules modules;
  modules.width = code.size();
  modules.dark.resize(static_cast<std::size_t>(code.size()) * code.size());
  for (int y = 0; y < code.size(); ++y)
    for (int x = 0; x < code.size(); ++x) modules.dark[static_cast<std::size_t>(y) * code.size() + x] = code.dark(x, y);
  return modules;
}

QImage scale_nearest(const QImage& source, int width, int height) {
  return to_qimage(pictures::scale_nearest(to_rgba(source.convertToFormat(QImage::Format_RGB32)), width, height))
      .convertToFormat(QImage::Format_RGB32);
}

QImage make_qr_image(const std::string& text) {
  return to_qimage(pictures::qr_picture(text)).convertToFormat(QImage::Format_RGB32);
}

}  // namespace kb::desktop
