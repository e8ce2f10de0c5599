#pragma once

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace kb::protocol {

// JSON as the replies write it: one line, ", " between items, ": " after
// names, every character outside ASCII as a \u escape.
void write_json(std::string& out, const boost::json::value& v);
void write_json_string(std::string& out, std::string_view utf8);

// Text forms of JSON values in records and messages: strings unchanged, null
// as None, booleans as True and False, containers as their literal form.
std::string value_text(const boost::json::value& v);
// value_text of a member, with None when absent.
std::string value_text(const boost::json::value* v);
// value_text appended to `out`.
void append_value_text(std::string& out, const boost::json::value& v);

}  // namespace kb::protocol
