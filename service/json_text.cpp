#include "service/json_text.h"

#include "platform/utf8.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kb::protocol {
namespace json = boost::json;

namespace {

constexpr char HEX[] = "0123456789abcdef";

// Printable ASCII but for the quote and the backslash: what a JSON string
// holds as it is.
constexpr auto PLAIN_IN_JSON_STRING = [] {
  std::array<bool, 256> plain{};
  for (unsigned c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

void append_u16(std::string& out, unsigned unit) {
  out += "\\u";
  out += HEX[(unit >> 12) & 15];
  out += HEX[(unit >> 8) & 15];
  out += HEX[(unit >> 4) & 15];
  out += HEX[unit & 15];
}

// The shortest text that reads back as the same double, written the way
// Python writes floats: fixed notation for decimal exponents from -4 to 15
// (with ".0" for whole values), otherwise d.ddde+XX.
void write_double(std::string& out, double d) {
  if (std::isnan(d)) { out += "NaN"; return; }
  if (std::isinf(d)) { out += d < 0 ? "-Infinity" : "Infinity"; return; }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  bool negative = false;
  if (sci.front() == '-') { negative = true; sci.remove_prefix(1); }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) if (c != '.') digits += c;
  int exp = 0;
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+'), sci.data() + sci.size(), exp);
  if (negative) out += '-';
  if (exp >= -4 && exp < 16) {
    if (exp < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    } else if (static_cast<std::size_t>(exp) + 1 >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(exp) + 1 - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, exp + 1);
      out += '.';
      out.append(digits, exp + 1);
    }
    return;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  char ebuf[16];
  std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
  out += ebuf;
}

void write_scalar(std::string& out, const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: out += "null"; break;
    case json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case json::kind::int64: out += std::to_string(v.get_int64()); break;
    case json::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case json::kind::double_: write_double(out, v.get_double()); break;
    default: break;
  }
}

// An array or object with ", " between items and ": " after member names;
// `key` writes a member name, `item` a value.
template <class Key, class Item>
void write_container(std::string& out, const json::value& v, Key key, Item item) {
  bool first = true;
  auto separate = [&] {
    if (!first) out += ", ";
    first = false;
  };
  if (const auto* arr = v.if_array()) {
    out += '[';
    for (const auto& e : *arr) {
      separate();
      item(e);
    }
    out += ']';
    return;
  }
  out += '{';
  for (const auto& kv : v.get_object()) {
    separate();
    key(kv.key());
    out += ": ";
    item(kv.value());
  }
  out += '}';
}

void write_python_string(std::string& out, std::string_view s) {
  out += '\'';
  for (char c : s) {
    switch (c) {
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '\'';
}

void write_literal(std::string& out, const json::value& v, bool top) {
  switch (v.kind()) {
    case json::kind::null: out += "None"; break;
    case json::kind::bool_: out += v.get_bool() ? "True" : "False"; break;
    case json::kind::string:
      if (top) out += std::string_view(v.get_string());
      else write_python_string(out, v.get_string());
      break;
    case json::kind::array:
    case json::kind::object:
      write_container(
          out, v, [&](std::string_view key) { write_python_string(out, key); },
          [&](const json::value& item) { write_literal(out, item, false); });
      break;
    default: write_scalar(out, v); break;
  }
}

}  // namespace

void write_json_string(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    // Printable ASCII other than the two escaped characters goes as it is,
    // a run at a time.
    const char* const run = s.data() + i;
    const char* const end = s.data() + s.size();
    const char* stop = run;
    while (stop != end && PLAIN_IN_JSON_STRING[static_cast<unsigned char>(*stop)]) ++stop;
    if (stop != run) {
      out.append(run, static_cast<std::size_t>(stop - run));
      i = static_cast<std::size_t>(stop - s.data());
      if (stop == end) break;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Text from the JSON reader is well-formed; a stray byte stands for U+FFFD.
      const auto [code_point, length] = utf8::decode_at(s, i);
      const unsigned cp = length ? code_point : 0xFFFD;
      i += length ? length : 1;
      if (cp >= 0x10000) {
        append_u16(out, 0xD800 + ((cp - 0x10000) >> 10));
        append_u16(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        append_u16(out, cp);
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) append_u16(out, c);
        else out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
}

void write_json(std::string& out, const json::value& v) {
  switch (v.kind()) {
    case json::kind::string: write_json_string(out, v.get_string()); break;
    case json::kind::array:
    case json::kind::object:
      write_container(
          out, v, [&](std::string_view key) { write_json_string(out, key); },
          [&](const json::value& item) { write_json(out, item); });
      break;
    default: write_scalar(out, v); break;
  }
}

std::string value_text(const json::value& v) {
  std::string out;
  write_literal(out, v, true);
  return out;
}

void append_value_text(std::string& out, const json::value& v) { write_literal(out, v, true); }

std::string value_text(const json::value* v) { return v ? value_text(*v) : "None"; }

}  // namespace kb::protocol
