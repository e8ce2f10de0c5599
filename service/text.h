#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kb {

// White space as the text readers understand it (ASCII).
bool is_space(char c);
std::string_view trim(std::string_view text);

// Reads a whole number: optional white space, an optional sign, decimal digits,
// optional white space, nothing else. Throws std::invalid_argument with a
// readable description otherwise. Values beyond the 64-bit range saturate, so
// they still compare as "too large" wherever a range is checked.
std::int64_t read_whole_number(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace kb
