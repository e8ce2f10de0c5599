#include "service/resources.h"

#include <system_error>
#include <vector>

namespace kb {
namespace {

std::string& invocation() {
  static std::string path;
  return path;
}

std::filesystem::path normalised(const std::filesystem::path& p) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  return (ec ? p : abs).lexically_normal();
}

std::filesystem::path executable_directory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) exe = invocation();
  return normalised(exe).parent_path();
}

}  // namespace

void set_program_invocation(std::string_view argv0) { invocation() = std::string(argv0); }

std::filesystem::path resource_directory() {
  return executable_directory();
}

std::string get_resource_path(std::string_view relative_path) {
  const std::filesystem::path rel{std::string(relative_path)};
  const auto res = resource_directory();
  const std::vector<std::filesystem::path> candidates = {
      res / rel,
      executable_directory() / rel,
      res.parent_path() / rel,
  };
  std::error_code ec;
  for (const auto& c : candidates) {
    if (std::filesystem::exists(c, ec)) return normalised(c).string();
  }
  return normalised(rel).string();
}

}  // namespace kb
