#include "service/control_protocol.h"

#include "service/text.h"
#include "platform/utf8.h"

#include <boost/json/parser.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kb::protocol {
namespace json = boost::json;

std::optional<json::value> parse_message(std::string_view data, bool binary, json::storage_ptr memory) {
  if (binary && !utf8::is_valid(data)) {
    throw std::runtime_error("binary message is not valid UTF-8");
  }
  json::parse_options opt;
  opt.max_depth = MAX_JSON_DEPTH;
  // The parser's working stack: here, and on the heap only for a large
  // document. The document itself goes into `memory`.
  unsigned char stack[512];
  json::parser p(json::storage_ptr(), opt, stack, sizeof stack);
  p.reset(std::move(memory));
  boost::system::error_code ec;
  p.write(data.data(), data.size(), ec);
  if (ec == json::error::too_deep) {
    throw std::runtime_error("JSON document nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
  }
  if (ec) return std::nullopt;
  return p.release();
}

const json::object& as_object(const json::value& document) {
  if (const auto* obj = document.if_object()) return *obj;
  throw std::invalid_argument("message is a JSON " + std::string(json::to_string(document.kind())) +
                              ", not an object");
}

const json::value* member(const json::object& message, std::string_view name) {
  return message.if_contains(name);
}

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

std::string write_reply(std::initializer_list<Member> members) {
  std::string out;
  out.reserve(128);
  out += '{';
  bool first = true;
  for (const auto& m : members) {
    if (!first) out += ", ";
    first = false;
    write_json_string(out, m.name);
    out += ": ";
    if (m.is_text) write_json_string(out, m.text);
    else write_json(out, m.value());
  }
  out += '}';
  return out;
}

std::string value_text(const json::value& v) {
  std::string out;
  write_literal(out, v, true);
  return out;
}

void append_value_text(std::string& out, const json::value& v) { write_literal(out, v, true); }

std::string value_text(const json::value* v) { return v ? value_text(*v) : "None"; }

namespace {

std::string kind_name(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return "null";
    case json::kind::array: return "an array";
    case json::kind::object: return "an object";
    default: return value_text(v);
  }
}

// [+-]? (digits (. digits?)? | . digits) ([eE] [+-]? digits)?
bool is_decimal_notation(std::string_view t) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  bool mantissa = digits();
  if (i < t.size() && t[i] == '.') {
    ++i;
    mantissa = digits() || mantissa;
  }
  if (!mantissa) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

}  // namespace

double to_real(const json::value& v) {
  switch (v.kind()) {
    case json::kind::int64: return static_cast<double>(v.get_int64());
    case json::kind::uint64: return static_cast<double>(v.get_uint64());
    case json::kind::double_: return v.get_double();
    case json::kind::bool_: return v.get_bool() ? 1.0 : 0.0;
    case json::kind::string: {
      std::string_view t = trim(v.get_string());
      if (is_decimal_notation(t)) {
        if (t.front() == '+') t.remove_prefix(1);
        double d = 0;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), d);
        if (r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(d)) return d;
      }
      throw std::invalid_argument("could not convert '" + std::string(v.get_string()) + "' to a number");
    }
    default: throw std::invalid_argument("expected a number, got " + kind_name(v));
  }
}

std::int64_t to_whole(const json::value& v) {
  constexpr double limit = 9223372036854775808.0;  // 2^63
  switch (v.kind()) {
    case json::kind::int64: return v.get_int64();
    case json::kind::uint64:
      if (v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(v.get_uint64());
      }
      throw std::invalid_argument("whole number " + value_text(v) + " is too large");
    case json::kind::double_: {
      const double t = std::trunc(v.get_double());
      if (std::isfinite(t) && t >= -limit && t < limit) return static_cast<std::int64_t>(t);
      throw std::invalid_argument("whole number " + value_text(v) + " is too large");
    }
    case json::kind::bool_: return v.get_bool() ? 1 : 0;
    case json::kind::string: {
      // Unlike the port and version readers, a number beyond the range fails.
      const auto number = parse_whole_number(v.get_string());
      if (number && !number->out_of_range) return number->value;
      throw std::invalid_argument("could not convert '" + std::string(v.get_string()) + "' to a whole number");
    }
    default: throw std::invalid_argument("expected a whole number, got " + kind_name(v));
  }
}

std::string invalid_json_reply() {
  static const std::string reply = write_reply({{"type", "ERROR"}, {"message", "Invalid JSON format"}});
  return reply;
}

}  // namespace kb::protocol
