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

// The content of `path` when it is a regular file of at most `limit` bytes
// that stands there itself and is the current user's alone to have put
// there; nullopt when it is missing, larger, anything but a regular file (a
// FIFO, a device, a socket, a folder), or reached through a link: a symbolic
// link (a reparse point on Windows), a file with more than one name, or
// (POSIX) a file another user owns. Never waits on the file: a FIFO is never
// opened. A file of the user's that others may read is made owner-only on the
// way (POSIX only). Throws std::system_error naming the path when a regular
// file cannot be read.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace kb::platform::os
