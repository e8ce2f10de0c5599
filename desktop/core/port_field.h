#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kb::desktop {

// The port field's value: its trimmed text read as a whole number between
// 1024 and 65535. Throws std::invalid_argument with the description to show:
// the number reader's own for text that is not a whole number, otherwise
// "Port must be between 1024 and 65535.".
std::int64_t read_port_field(const std::string& text);

// The port for display only: the field's port when valid, otherwise the
// default port, without a message.
std::int64_t shown_port(const std::string& text);

}  // namespace kb::desktop
