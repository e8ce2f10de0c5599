#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace kb::platform::os {

// A file opened for appending records, shared with readers. Created readable
// and writable by the user alone; an older regular file of the user's that
// others may read is made so too. Never a device's mode.
//
// Never written or changed through a link: a symbolic link (a reparse point
// on Windows) in the file's place, a file with more than one name (a hard
// link), a file of another user (POSIX), and anything else that is not a
// regular file (a FIFO, a socket), is removed and a new regular file made; its
// target is not touched. A link to a character device (/dev/null, to keep no log) is
// the one exception (POSIX). Opening never waits on the file.
class AppendFile {
 public:
  // Throws std::system_error when the file cannot be opened.
  explicit AppendFile(const std::filesystem::path& path);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Writes all of `data`; false when the file fails (disk full).
  bool write(std::string_view data);
  bool regular() const { return regular_; }
  // What stood in the file's place and was replaced ("a symbolic link",
  // "a FIFO", ...); empty when nothing was.
  std::string_view replaced() const { return replaced_; }
  // The size when it was opened (0 for a device).
  std::uint64_t size() const { return size_; }
  // Whether the file has been deleted while open.
  bool removed() const;
  // Whether standard output is this very file (redirected into it).
  bool is_standard_output() const;

 private:
  std::intptr_t handle_ = -1;  // a descriptor, or a Windows HANDLE
  bool regular_ = false;
  std::uint64_t size_ = 0;
  std::string_view replaced_;
};

// Whether standard output is a terminal (a console on Windows, set there to
// take the escape sequences of colours; one that cannot counts as none).
bool standard_output_is_terminal();

// Writes all of `data` to standard output, waiting while it is full. False
// when it fails (closed).
bool write_standard_output(std::string_view data);

// The local calendar time of `t`.
std::tm local_time(std::time_t t);

}  // namespace kb::platform::os
