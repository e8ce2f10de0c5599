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

std::string_view kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISBLK(mode)) return "a block device";
  return "a special file";
}

constexpr int APPEND_FLAGS = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::system_error open_error(const std::filesystem::path& path) {
  return std::system_error(errno, std::system_category(), "cannot open " + path.string());
}

// What `path` is, without following it.
std::string_view kind_at(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "a special file";
  return S_ISLNK(st.st_mode) ? "a symbolic link" : kind_of(st.st_mode);
}

}  // namespace

AppendFile::AppendFile(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a reader.
  int fd = -1;
  for (int attempt = 0;; ++attempt) {
    std::string_view found;
    fd = ::open(path.c_str(), APPEND_FLAGS | O_CREAT | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      struct stat st {};
      ::fstat(fd, &st);
      if (S_ISCHR(st.st_mode)) break;
      if (S_ISREG(st.st_mode)) {
        // Another name for someone's file, or a file another user put here:
        // appending would write into (and tighten) what is not our log.
        if (st.st_nlink == 1 && st.st_uid == ::geteuid()) break;
        found = st.st_uid != ::geteuid() ? "a file of another user" : "a file with another name (a hard link)";
      } else {
        found = kind_of(st.st_mode);
      }
      ::close(fd);
    } else if (errno == ELOOP) {
      // A symbolic link. Without O_CREAT: a dangling one makes no file.
      const int target = ::open(path.c_str(), APPEND_FLAGS);
      if (target >= 0) {
        struct stat st {};
        ::fstat(target, &st);
        if (S_ISCHR(st.st_mode)) {
          fd = target;
          break;
        }
        ::close(target);
      }
      found = "a symbolic link";
    } else if (errno == ENXIO) {
      found = kind_at(path);  // a FIFO nobody reads, or a socket
    } else {
      throw open_error(path);
    }
    // Whatever stands there goes (the name, never what a link leads to) and
    // a new file takes its place; something put back meanwhile is looked at
    // again, a few times.
    if (attempt == 3) {
      errno = EEXIST;
      throw open_error(path);
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw open_error(path);
    fd = ::open(path.c_str(), APPEND_FLAGS | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      replaced_ = found;
      break;
    }
    if (errno != EEXIST) throw open_error(path);
  }
  // O_NONBLOCK was for the opening only: writes block as before.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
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

bool standard_output_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool write_standard_output(std::string_view data) { return write_all(STDOUT_FILENO, data); }

std::tm local_time(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

}  // namespace kb::platform::os
