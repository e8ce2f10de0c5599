#include "platform/wayland/portal/restore_token.h"

#include <fstream>
#include <system_error>

namespace kb::platform::portal {

RestoreTokenFile::RestoreTokenFile(std::filesystem::path path, Write write, Warn warn)
    : path_(std::move(path)), write_(std::move(write)), warn_(std::move(warn)) {}

std::string RestoreTokenFile::load() const {
  if (path_.empty()) return {};
  std::ifstream in(path_);
  std::string token;
  std::getline(in, token);
  return token;
}

void RestoreTokenFile::save(std::string_view token) const {
  if (path_.empty()) return;
  try {
    std::error_code ignored;  // a folder that cannot be made fails the write, which says why
    std::filesystem::create_directories(path_.parent_path(), ignored);
    write_(path_, token);
  } catch (const std::exception& e) {
    warn_(std::string("Could not keep the desktop's consent to remote input for the next start (") + e.what() +
          "); the desktop will ask again then");
  }
}

}  // namespace kb::platform::portal
