#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kb {

// White space as the text readers understand it (ASCII).
bool is_space(char c);
std::string_view trim(std::string_view text);

// A whole number written as text: optional white space, an optional sign,
// decimal digits, optional white space, nothing else. nullopt for any other
// text. A number beyond the 64-bit range comes back as the nearest end of the
// range, flagged `out_of_range`; each caller decides what that means.
struct WholeNumber {
  std::int64_t value = 0;
  bool out_of_range = false;
};
std::optional<WholeNumber> parse_whole_number(std::string_view text);

// parse_whole_number for the command line, the port field and version parts:
// throws std::invalid_argument with a readable description for text that is
// not a whole number. Values beyond the 64-bit range saturate, so they still
// compare as "too large" wherever a range is checked.
std::int64_t read_whole_number(std::string_view text);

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
