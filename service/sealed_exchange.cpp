#include "service/sealed_exchange.h"

#include "service/message_members.h"
#include "service/reply_writer.h"

#include <boost/json/value.hpp>

namespace kb {
namespace json = boost::json;

namespace {
const json::string* string_member(const json::object& msg, const char* name) {
  const json::value* v = protocol::member(msg, name);
  return v && v->is_string() ? &v->get_string() : nullptr;
}
}  // namespace

std::string page_identity(const std::string& kind, const std::string& device) {
  return kind + ":" + (kind == "device" ? device : "");
}

std::optional<SealedExchange::Hello> SealedExchange::read_hello(const json::object& msg) {
  const json::value* version = protocol::member(msg, "version");
  const json::string* kind = string_member(msg, "kind");
  const json::string* share = string_member(msg, "share");
  if (!version || !version->is_int64() || version->get_int64() != 1 || !kind || !share) return std::nullopt;
  Hello hello{.kind = std::string(*kind)};
  if (hello.kind != "pin" && hello.kind != "device" && hello.kind != "code") return std::nullopt;
  if (hello.kind == "device") {
    const json::string* device = string_member(msg, "device");
    if (!device || device->empty() || device->size() > 64) return std::nullopt;
    hello.device = std::string(*device);
  }
  auto bytes = seal::from_hex(*share);
  if (!bytes) return std::nullopt;
  hello.share = std::move(*bytes);
  return hello;
}

std::optional<SealedExchange> SealedExchange::answer(const Hello& hello, const seal::Bytes& w) {
  const seal::Spake2 bridge(seal::Spake2::Role::B, page_identity(hello.kind, hello.device), seal::BRIDGE_IDENTITY, w,
                            seal::PROTOCOL_LABEL);
  const auto keys = bridge.finish(hello.share);
  if (!keys) return std::nullopt;
  SealedExchange exchange;
  exchange.hello_ = hello;
  exchange.reply_ = protocol::write_reply({{"type", "SEAL_REPLY"},
                                           {"share", seal::to_hex(bridge.message())},
                                           {"confirm", seal::to_hex(keys->confirm_b)}});
  exchange.expected_confirm_ = keys->confirm_a;
  exchange.traffic_ = seal::traffic_keys(keys->Ke);
  return exchange;
}

bool SealedExchange::confirmed_by(const json::object& msg) const {
  const json::string* confirm = string_member(msg, "confirm");
  if (!confirm) return false;
  const auto bytes = seal::from_hex(*confirm);
  return bytes && seal::same_bytes(*bytes, expected_confirm_);
}

}  // namespace kb
