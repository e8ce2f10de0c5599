#pragma once

namespace kb::platform {

enum class Os { windows, macos, linux };

// The system the program runs on: Windows, macOS, and everything else counts
// as Linux.
constexpr Os current_os() {
#if defined(_WIN32)
  return Os::windows;
#elif defined(__APPLE__)
  return Os::macos;
#else
  return Os::linux;
#endif
}

}  // namespace kb::platform
