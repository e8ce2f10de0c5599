#include "platform/os/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace kb::platform::os
