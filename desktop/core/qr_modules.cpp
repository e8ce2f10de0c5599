#include "desktop/core/qr_modules.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace kb::desktop {

QrModules encode_qr(const std::string& text) {
  if (text.find('\0') != std::string::npos) throw std::runtime_error("the text holds a NUL character");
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

}  // namespace kb::desktop
