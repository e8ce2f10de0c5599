#include "platform/os/paths.h"

#if defined(__APPLE__)
#include "platform/posix/reported_path.h"

#include <crt_externs.h>
#include <mach-o/dyld.h>
#else
#include <errno.h>  // program_invocation_name
#endif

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
#if defined(__APPLE__)
  return reported_executable_path(::_NSGetExecutablePath);
#else
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.is_absolute()) return {};
  return exe.lexically_normal();
#endif
}

std::filesystem::path invocation_path() {
#if defined(__APPLE__)
  const char* const* argv = *_NSGetArgv();
  const char* first = (argv != nullptr && *_NSGetArgc() > 0) ? argv[0] : nullptr;
#else
  const char* first = program_invocation_name;  // the C library's copy of argv[0]
#endif
  return first != nullptr ? std::filesystem::path(first) : std::filesystem::path();
}

}  // namespace kb::platform::os
