#include "desktop/port_field.h"

#include "service/text.h"

namespace kb::desktop {

std::int64_t read_port_field(const std::string& text) {
  const std::int64_t port = read_whole_number(trim(text));
  if (port < 1024 || port > 65535) throw std::invalid_argument("Port must be between 1024 and 65535.");
  return port;
}

}  // namespace kb::desktop
