#include "platform/os/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace kb::platform::os {

void write_owner_only_file(const std::filesystem::path& path, std::string_view bytes) {
  std::string temp = path.string() + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  const auto fail = [&](int fd_to_close) {
    const std::system_error e(errno, std::generic_category(), path.string());
    if (fd_to_close >= 0) ::close(fd_to_close);
    ::unlink(temp.c_str());
    throw e;
  };
  if (::fchmod(fd, 0600) != 0) fail(fd);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(fd);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail(fd);
  if (::close(fd) != 0) fail(-1);
  if (::rename(temp.c_str(), path.c_str()) != 0) fail(-1);
}

std::optional<std::string> read_small_regular_file(const std::filesystem::path& path, std::size_t limit) {
  const auto error = [&] { return std::system_error(errno, std::generic_category(), path.string()); };
  // Anything but a regular file is not even opened (opening a device may do
  // something of its own); the descriptor is checked again below, since the
  // name may change in between.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::nullopt;
    throw error();
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  // Only a file of the user's own, standing in its place itself: a symbolic
  // link, a hard link (more than one name) or another user's file may have
  // been put there for someone else's secret to be taken as ours.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENXIO || errno == ELOOP) return std::nullopt;
    throw error();
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) throw error();
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit) return std::nullopt;
  if (st.st_uid != ::geteuid() || st.st_nlink != 1) return std::nullopt;
  if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  // The file may grow while it is read: one byte more than allowed tells.
  std::string bytes(limit + 1, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw error();
    }
    done += static_cast<std::size_t>(n);
  }
  if (done > limit) return std::nullopt;
  bytes.resize(done);
  return bytes;
}

}  // namespace kb::platform::os
