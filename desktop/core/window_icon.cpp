#include "desktop/core/window_icon.h"

#include "desktop/core/texts.h"
#include "service/logging.h"
#include "service/resources.h"

#include <filesystem>
#include <system_error>

namespace kb::desktop {

std::string window_icon_file() {
  std::string path = get_resource_path(text::WINDOW_ICON);
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::u8path(path), ec)) return {};
  return path;
}

void report_window_icon_failure(const std::string& reason) { log::error("Failed to load window icon: " + reason); }

}  // namespace kb::desktop
