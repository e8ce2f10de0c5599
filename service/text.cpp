#include "service/text.h"

#include "platform/utf8.h"

#include <limits>
#include <stdexcept>

namespace kb {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<WholeNumber> parse_whole_number(std::string_view text) {
  const std::string_view t = trim(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == t.size()) return std::nullopt;
  // Accumulate as a negative value so that the most negative number fits.
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  bool out_of_range = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (out_of_range) continue;
    if (value < (min + digit) / 10) {
      out_of_range = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (out_of_range) return WholeNumber{negative ? min : max, true};
  if (negative) return WholeNumber{value, false};
  if (value == min) return WholeNumber{max, true};
  return WholeNumber{-value, false};
}

std::int64_t read_whole_number(std::string_view text) {
  const auto number = parse_whole_number(text);
  if (!number) throw std::invalid_argument("'" + std::string(text) + "' is not a whole number");
  return number->value;
}

std::string cut_for_record(std::string_view value, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t chars = 0; i < value.size() && chars < max_chars; ++chars) {
    const std::size_t n = utf8::decode_at(value, i).length;
    i += n ? n : 1;
  }
  if (i >= value.size()) return std::string(value);
  std::string out(value.substr(0, i));
  out += "\u2026 [cut, " + std::to_string(value.size()) + " bytes]";
  return out;
}

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  auto hex = [&](const char* prefix, unsigned v, int digits) {
    out += prefix;
    for (int d = digits - 1; d >= 0; --d) out += HEX[(v >> (4 * d)) & 15];
  };
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    const std::size_t n = utf8::decode_at(text, i).length;
    // C1 controls are U+0080..U+009F, encoded as C2 80..C2 9F.
    const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (n > 1 && !c1) {
      i += n;
      continue;
    }
    out.append(text, plain, i - plain);
    if (c1) {
      hex("\\u", static_cast<unsigned char>(text[i + 1]), 4);
      i += 2;
    } else {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: hex("\\x", c, 2);
      }
      ++i;
    }
    plain = i;
  }
  out.append(text, plain, std::string_view::npos);
}

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

}  // namespace kb
