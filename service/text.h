#pragma once

#include "platform/export.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kb {

// White space as the text readers understand it (ASCII).
bool is_space(char c);
KB_EXPORT std::string_view trim(std::string_view text);

// Reads a whole number: optional white space, an optional sign, decimal digits,
// optional white space, nothing else. Throws std::invalid_argument with a
// readable description otherwise. Values beyond the 64-bit range saturate, so
// they still compare as "too large" wherever a range is checked.
KB_EXPORT std::int64_t read_whole_number(std::string_view text);

// True when the bytes are well-formed UTF-8.
KB_EXPORT bool is_valid_utf8(std::string_view bytes);

}  // namespace kb

namespace kb {

// How much of a client-supplied value a record shows.
inline constexpr std::size_t RECORD_VALUE_CHARS = 256;

// `value` itself when it has at most `max_chars` characters (UTF-8 code
// points); otherwise its first `max_chars` characters followed by
// "… [cut, N bytes]", N being the full length in bytes.
std::string cut_for_record(std::string_view value, std::size_t max_chars = RECORD_VALUE_CHARS);

// Appends `text` with every control character written as an escape, so that
// one record stays one line and a terminal shows it as text: \n, \r and \t,
// \x1b for other C0 controls and DEL, \u009b for C1 controls, and \xff for a
// byte that is not part of well-formed UTF-8. Everything else is copied.
void append_escaped(std::string& out, std::string_view text);
std::string escaped(std::string_view text);

}  // namespace kb
