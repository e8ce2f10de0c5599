#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kb::platform::os {

// The value of an environment variable as a path (read in the system's wide
// form where it has one, so that non-ASCII folders survive); nullopt when the
// variable is not set, an empty path when it is set but empty.
std::optional<std::filesystem::path> environment_path(std::string_view name);

// The user's home directory (HOME; the profile folder on Windows), or an empty
// path when it cannot be found.
std::filesystem::path home_directory();

// The running executable's absolute path as the system reports it, or an
// empty path when that cannot be read.
std::filesystem::path executable_path();

// The path the program was started by (its argv[0]) as the system keeps it
// for the process, or an empty path when there is none. Only a fallback for
// finding the program's own files; code is never loaded from it.
std::filesystem::path invocation_path();

}  // namespace kb::platform::os
