#include "platform/wayland/portal/portal_bus.h"

#include <cstring>

namespace kb::platform::portal {

Results read_results(sd_bus_message* m) {
  Results out;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return out;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    const char* contents = nullptr;
    char type = 0;
    if (sd_bus_message_read(m, "s", &key) < 0 || sd_bus_message_peek_type(m, &type, &contents) < 0) break;
    if (contents != nullptr && std::strcmp(contents, "u") == 0) {
      std::uint32_t value = 0;
      sd_bus_message_read(m, "v", "u", &value);
      out.numbers[key] = value;
    } else if (contents != nullptr && (std::strcmp(contents, "s") == 0 || std::strcmp(contents, "o") == 0)) {
      const char* value = nullptr;
      sd_bus_message_read(m, "v", contents, &value);
      out.texts[key] = value != nullptr ? value : "";
    } else {
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  return out;
}

void add_option(sd_bus_message* m, const char* key, const std::string& value) {
  sd_bus_message_append(m, "{sv}", key, "s", value.c_str());
}
void add_option(sd_bus_message* m, const char* key, std::uint32_t value) {
  sd_bus_message_append(m, "{sv}", key, "u", value);
}

std::string bus_error_text(const sd_bus_error* error, int r) {
  if (error != nullptr && sd_bus_error_is_set(error)) {
    return error->message != nullptr ? error->message : error->name;
  }
  return std::strerror(r < 0 ? -r : r);
}

sd_bus* open_user_bus(std::string& why) {
  sd_bus* bus = nullptr;
  if (const int r = sd_bus_open_user(&bus); r < 0) {
    why = std::string("no session bus: ") + std::strerror(-r);
    return nullptr;
  }
  sd_bus_set_method_call_timeout(bus, CALL_TIMEOUT_US);
  return bus;
}

}  // namespace kb::platform::portal
