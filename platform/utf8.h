#pragma once

// The one UTF-8 decoder of the program. Only well-formed text counts: no
// overlong forms, no surrogates, nothing above U+10FFFF, no cut-off sequence.

#include <cstddef>
#include <string_view>

namespace kb::utf8 {

struct Sequence {
  char32_t code_point = 0;
  std::size_t length = 0;  // 0: the bytes at that place are not well-formed UTF-8
};

// The character whose sequence starts at text[i] (i < text.size()).
constexpr Sequence decode_at(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (text.size() - i < length) return {};
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, length};
}

constexpr bool is_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = decode_at(text, i).length;
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace kb::utf8
