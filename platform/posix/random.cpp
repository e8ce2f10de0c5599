#include "platform/os/random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace kb::platform::os {

void random_bytes(unsigned char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::getrandom(buffer + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "random source");
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace kb::platform::os
