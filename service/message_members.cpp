#include "service/message_members.h"

#include "service/json_text.h"
#include "service/text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kb::protocol {
namespace json = boost::json;

const json::value* member(const json::object& message, std::string_view name) {
  return message.if_contains(name);
}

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

std::optional<double> real_member(const json::object& message, std::string_view name) {
  const auto* v = member(message, name);
  if (v == nullptr) return std::nullopt;
  return to_real(*v);
}

std::optional<std::int64_t> whole_member(const json::object& message, std::string_view name) {
  const auto* v = member(message, name);
  if (v == nullptr) return std::nullopt;
  return to_whole(*v);
}

std::string_view text_member(const json::object& message, std::string_view name, std::string_view what) {
  const auto* v = member(message, name);
  if (v == nullptr) return {};
  if (const auto* s = v->if_string()) return *s;
  throw std::invalid_argument(std::string(what) + " must be text, not " + value_text(*v));
}

}  // namespace kb::protocol
