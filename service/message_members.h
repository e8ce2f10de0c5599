#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace kb::protocol {

// What the handlers read from a message. The conversions throw
// std::invalid_argument with a readable description when a value cannot be
// converted; a member that is absent is nullptr or nullopt, and converts to
// nothing.

// A member's value, or nullptr when absent.
const boost::json::value* member(const boost::json::object& message, std::string_view name);

// Real: a number as is; a string holding a decimal number; true and false as 1 and 0.
double to_real(const boost::json::value& v);
// Whole: an integer as is; a number with a fraction truncated toward zero; a
// string holding a whole number; true and false as 1 and 0.
std::int64_t to_whole(const boost::json::value& v);

// An optional member converted, or nullopt when absent.
std::optional<double> real_member(const boost::json::object& message, std::string_view name);
std::optional<std::int64_t> whole_member(const boost::json::object& message, std::string_view name);

// The text of a member (empty when absent), valid as long as `message`;
// throws ("<what> must be text, not ...") when it is not text.
std::string_view text_member(const boost::json::object& message, std::string_view name, std::string_view what);

}  // namespace kb::protocol
