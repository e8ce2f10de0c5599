#pragma once

// The small sd-bus steps the portal client repeats: reading a{sv} results,
// appending options, an error's text and opening the user's session bus.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <map>
#include <string>

namespace kb::platform::portal {

inline constexpr std::uint64_t CALL_TIMEOUT_US = 5'000'000;

// The values of a portal's a{sv} results that this client reads.
struct Results {
  std::map<std::string, std::uint32_t> numbers;
  std::map<std::string, std::string> texts;
};

Results read_results(sd_bus_message* m);

// Appends one {sv} entry holding a string or a number.
void add_option(sd_bus_message* m, const char* key, const std::string& value);
void add_option(sd_bus_message* m, const char* key, std::uint32_t value);

std::string bus_error_text(const sd_bus_error* error, int r);

// The user's session bus with the calls' time-out set; nullptr and `why` when
// there is none.
sd_bus* open_user_bus(std::string& why);

}  // namespace kb::platform::portal
