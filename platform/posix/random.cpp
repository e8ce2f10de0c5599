#include "platform/os/random.h"

#include <unistd.h>
#if defined(__APPLE__)
#include <sys/random.h>  // getentropy; macOS has no getrandom
#endif

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace kb::platform::os {

// getentropy hands out at most 256 bytes a call, never fewer than asked, and
// waits until the system's source is seeded: the same call on Linux and macOS.
void random_bytes(unsigned char* buffer, std::size_t size) {
  constexpr std::size_t MOST_PER_CALL = 256;
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min(MOST_PER_CALL, size - done);
    if (::getentropy(buffer + done, n) != 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "random source");
    }
    done += n;
  }
}

}  // namespace kb::platform::os
