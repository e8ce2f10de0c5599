#pragma once

#include <cstddef>

namespace kb::platform::os {

// Fills `buffer` with bytes from the system's cryptographic random source.
// Throws std::system_error when the source fails.
void random_bytes(unsigned char* buffer, std::size_t size);

}  // namespace kb::platform::os
