#include "platform/os/log_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kb::platform::os {
namespace {

// Writes all of `data` to `fd`, waiting while a non-blocking descriptor is
// full. False when the descriptor fails.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

AppendFile::AppendFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::system_category(), "cannot open " + path.string());
  struct stat st {};
  ::fstat(fd, &st);
  regular_ = S_ISREG(st.st_mode);
  if (regular_ && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  size_ = regular_ ? static_cast<std::uint64_t>(st.st_size) : 0;
  handle_ = fd;
}

AppendFile::~AppendFile() { ::close(static_cast<int>(handle_)); }

bool AppendFile::write(std::string_view data) { return write_all(static_cast<int>(handle_), data); }

bool AppendFile::removed() const {
  struct stat st {};
  return regular_ && ::fstat(static_cast<int>(handle_), &st) == 0 && st.st_nlink == 0;
}

bool AppendFile::is_standard_output() const {
  struct stat a {}, b {};
  return ::fstat(STDOUT_FILENO, &a) == 0 && ::fstat(static_cast<int>(handle_), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool write_standard_output(std::string_view data) { return write_all(STDOUT_FILENO, data); }

std::tm local_time(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

}  // namespace kb::platform::os
