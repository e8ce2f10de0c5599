#include "platform/os/random.h"
#include "platform/windows/win32.h"

#include <bcrypt.h>

#include <algorithm>
#include <climits>

namespace kb::platform::os {

void random_bytes(unsigned char* buffer, std::size_t size) {
  while (size > 0) {
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(size, ULONG_MAX));
    const NTSTATUS status = BCryptGenRandom(nullptr, buffer, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      throw std::system_error(static_cast<int>(status), std::system_category(), "random source");
    }
    buffer += n;
    size -= n;
  }
}

}  // namespace kb::platform::os
