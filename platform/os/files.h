#pragma once

#include <filesystem>
#include <string_view>

namespace kb::platform::os {

// Replaces `path` whole with a file holding `bytes`, readable and writable by
// the current user alone (mode 0600; an access list that names only the user
// on Windows): written to a new file beside it, flushed, then renamed over it.
// A crash leaves the old content or the new; a `path` that is a symbolic link
// is replaced, never its target written through. Throws std::system_error
// naming the path; no temporary file is left behind.
void write_owner_only_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kb::platform::os
