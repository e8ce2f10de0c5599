#include "desktop/core/qr_modules.h"

#include "desktop/core/qr_code.h"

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

}  // namespace kb::desktop
