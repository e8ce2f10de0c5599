#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kb::platform::os {

// The executable's path from a call shaped like macOS's
// _NSGetExecutablePath(buffer, &size): it copies the path with its closing
// NUL and returns 0, or, when `size` bytes are too few, returns -1 and sets
// `size` to the bytes it needs. The path it gives may run through symbolic
// links and hold "." and ".." (a relative one counts from the directory the
// program started in, which is where it still is this early); the result is
// the real file's absolute path, or empty when there is none.
template <class Report>
std::filesystem::path reported_executable_path(Report&& report) {
  std::vector<char> buffer(1024);
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto size = static_cast<std::uint32_t>(buffer.size());
    if (report(buffer.data(), &size) == 0) {
      const std::filesystem::path reported(std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size())));
      if (reported.empty()) return {};
      std::error_code ec;
      auto real = std::filesystem::canonical(reported, ec);
      if (ec || !std::filesystem::is_regular_file(real, ec)) return {};
      return real;
    }
    if (size <= buffer.size()) return {};  // refused without asking for more room
    buffer.resize(size);
  }
  return {};
}

}  // namespace kb::platform::os
