#include "desktop/core/port_field.h"

#include "service/constants.h"
#include "service/text.h"

namespace kb::desktop {

std::int64_t read_port_field(const std::string& text) {
  const std::int64_t port = read_whole_number(trim(text));
  if (port < 1024 || port > 65535) throw std::invalid_argument("Port must be between 1024 and 65535.");
  return port;
}

std::int64_t shown_port(const std::string& text) {
  try {
    return read_port_field(text);
  } catch (const std::invalid_argument&) {
    return DEFAULT_PORT;
  }
}

}  // namespace kb::desktop
