#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kb::platform::os {

// Replaces `path` whole with a file holding `bytes`, readable and writable by
// the current user alone (mode 0600; an access list that names only the user
// on Windows): written to a new file beside it, flushed, then renamed over it.
// A crash leaves the old content or the new; a `path` that is a symbolic link
// is replaced, never its target written through. Throws std::system_error
// naming the path; no temporary file is left behind.
void write_owner_only_file(const std::filesystem::path& path, std::string_view bytes);

// The content of `path` when it is a regular file (a symbolic link to one is
// followed) of at most `limit` bytes; nullopt when it is missing, larger, or
// anything but a regular file (a FIFO, a device, a socket, a folder). Never
// waits on the file: a FIFO is opened without blocking and left unread. A
// regular file of the user's that others may read is made owner-only on the
// way (never through a link: a linked file's mode is left as it is; POSIX
// only). Throws std::system_error naming the path when a regular file cannot
// be read.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace kb::platform::os
