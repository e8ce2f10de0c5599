#include "platform/os/paths.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace kb::platform::os {

std::optional<std::filesystem::path> environment_path(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

std::filesystem::path home_directory() { return environment_path("HOME").value_or(std::filesystem::path()); }

std::filesystem::path executable_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.is_absolute()) return {};
  return exe.lexically_normal();
}

}  // namespace kb::platform::os
