#pragma once

#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kb::protocol {

// Nesting deeper than any real message; deeper documents end the connection.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// Parses one inbound message. Returns nullopt for a JSON syntax error (the
// message is answered and the connection goes on). Throws std::runtime_error
// for anything else the reader cannot take: a binary message that is not
// UTF-8, or a document nested too deeply. The document's memory comes from
// `memory` (the default resource when null).
std::optional<boost::json::value> parse_message(std::string_view data, bool binary,
                                                boost::json::storage_ptr memory = {});

// The inbound document as an object; throws when it is not one.
const boost::json::object& as_object(const boost::json::value& document);

// A member's value, or nullptr when absent.
const boost::json::value* member(const boost::json::object& message, std::string_view name);

// Replies: one line, members in the order given, ", " between members, ": "
// after names, every character outside ASCII as a \u escape.
// A member is text (written as a JSON string) or a JSON value, referred to
// or held.
struct Member {
  Member(std::string_view n, std::string_view t) : name(n), text(t), is_text(true) {}
  Member(std::string_view n, const char* t) : Member(n, std::string_view(t)) {}
  Member(std::string_view n, const std::string& t) : Member(n, std::string_view(t)) {}
  Member(std::string_view n, const boost::json::value& v) : name(n), ref(&v) {}
  template <class V>
    requires(!std::is_convertible_v<V, std::string_view> && !std::is_same_v<std::decay_t<V>, boost::json::value>)
  Member(std::string_view n, V&& v) : name(n), held(std::forward<V>(v)) {}
  const boost::json::value& value() const { return ref ? *ref : held; }

  std::string_view name;
  std::string_view text;
  bool is_text = false;
  const boost::json::value* ref = nullptr;
  boost::json::value held;
};
std::string write_reply(std::initializer_list<Member> members);
void write_json(std::string& out, const boost::json::value& v);
void write_json_string(std::string& out, std::string_view utf8);

// Text forms of JSON values in records and messages: strings unchanged, null
// as None, booleans as True and False, containers as their literal form.
std::string value_text(const boost::json::value& v);
// value_text of a member, with None when absent.
std::string value_text(const boost::json::value* v);
// value_text appended to `out`.
void append_value_text(std::string& out, const boost::json::value& v);

// Member conversions. Both throw std::invalid_argument with a readable
// description when the value cannot be converted.
// Real: a number as is; a string holding a decimal number; true and false as 1 and 0.
double to_real(const boost::json::value& v);
// Whole: an integer as is; a number with a fraction truncated toward zero; a
// string holding a whole number; true and false as 1 and 0.
std::int64_t to_whole(const boost::json::value& v);

// Prebuilt replies.
std::string invalid_json_reply();

}  // namespace kb::protocol
