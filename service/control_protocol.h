#pragma once

#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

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

}  // namespace kb::protocol
