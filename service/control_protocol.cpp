#include "service/control_protocol.h"

#include "platform/utf8.h"

#include <boost/json/parser.hpp>

#include <stdexcept>
#include <string>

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

}  // namespace kb::protocol
