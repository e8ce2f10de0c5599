#include "service/resources.h"

#include "service/constants.h"
#include "platform/os/paths.h"

#include <system_error>
#include <vector>

namespace kb {

std::filesystem::path data_folder() {
  // An empty APPDATA leaves the folder relative to the working directory.
  const auto parent = platform::os::environment_path("APPDATA").value_or(platform::os::home_directory());
  return parent / std::string(APP_NAME);
}

namespace {

std::filesystem::path normalised(const std::filesystem::path& p) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  return (ec ? p : abs).lexically_normal();
}

std::filesystem::path kernel_executable_path() { return platform::os::executable_path(); }

std::filesystem::path running_executable() {
  auto exe = kernel_executable_path();
  if (exe.empty()) exe = platform::os::invocation_path();
  return normalised(exe);
}

}  // namespace

std::filesystem::path resource_directory_for(const std::filesystem::path& executable) {
  const auto exe_dir = normalised(executable).parent_path();
  // An installed program (any prefix, or an unpacked package) keeps its files
  // in <prefix>/share/kelvoro-bridge beside <prefix>/bin; the window program,
  // in <prefix>/lib/kelvoro-bridge, finds the same folder.
  const auto installed = (exe_dir.parent_path() / "share" / "kelvoro-bridge").lexically_normal();
  std::error_code ec;
  if (std::filesystem::is_directory(installed, ec)) return installed;
  if (exe_dir.filename() == "kelvoro-bridge" && exe_dir.parent_path().filename() == "lib") {
    const auto from_lib = (exe_dir.parent_path().parent_path() / "share" / "kelvoro-bridge").lexically_normal();
    if (std::filesystem::is_directory(from_lib, ec)) return from_lib;
  }
  // A macOS app bundle keeps them in Contents/Resources beside Contents/MacOS.
  if (exe_dir.filename() == "MacOS" && exe_dir.parent_path().filename() == "Contents") {
    const auto bundled = exe_dir.parent_path() / "Resources";
    if (std::filesystem::is_directory(bundled, ec)) return bundled;
  }
  return exe_dir;
}

std::string resource_path_for(const std::filesystem::path& executable, std::string_view relative_path) {
  const std::filesystem::path rel{std::string(relative_path)};
  const auto res = resource_directory_for(executable);
  const std::vector<std::filesystem::path> candidates = {
      res / rel,
      normalised(executable).parent_path() / rel,
      res.parent_path() / rel,
  };
  std::error_code ec;
  for (const auto& c : candidates) {
    if (std::filesystem::exists(c, ec)) return normalised(c).string();
  }
  return normalised(rel).string();
}

std::filesystem::path window_program_path_for(const std::filesystem::path& executable) {
  const auto exe_dir = normalised(executable).parent_path();
  const auto installed = (exe_dir.parent_path() / "lib" / "kelvoro-bridge" / WINDOW_PROGRAM_NAME).lexically_normal();
  const auto beside = exe_dir / WINDOW_PROGRAM_NAME;
  std::error_code ec;
  if (std::filesystem::is_regular_file(installed, ec)) return installed;
  if (std::filesystem::is_regular_file(beside, ec)) return beside;
  // Neither: the place where it belongs, for the message that it is missing.
  return exe_dir.filename() == "bin" ? installed : beside;
}

std::filesystem::path window_program_path() {
  const auto exe = kernel_executable_path();
  return exe.empty() ? exe : window_program_path_for(exe);
}

std::string get_resource_path(std::string_view relative_path) {
  return resource_path_for(running_executable(), relative_path);
}

}  // namespace kb
