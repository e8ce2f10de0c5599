#pragma once

#include <boost/json/value.hpp>

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kb::protocol {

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

// Prebuilt replies.
std::string invalid_json_reply();

}  // namespace kb::protocol
