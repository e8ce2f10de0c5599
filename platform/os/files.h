#pragma once

#include <filesystem>
#include <string_view>

namespace kb::platform::os {

// Creates or truncates `path` and writes `bytes` into it, readable and
// writable by the current user alone (mode 0600; an access list that names
// only the user on Windows). An existing file gets the same restriction.
// Throws std::system_error naming the path.
void write_owner_only_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kb::platform::os
