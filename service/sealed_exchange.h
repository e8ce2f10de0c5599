#pragma once

// The bridge's side of a sealed sign-in, the browser page's alternative to
// "AUTH": the page's "SEAL_HELLO" carries its SPAKE2 message, the bridge
// answers "SEAL_REPLY" with its own and its confirmation, and the page's
// "SEAL_CONFIRM" proves it holds the same password. Only then is the
// connection authenticated, and from then on every message either way is a
// sealed binary frame (seal/seal.h). docs/protocol.md has the details.

#include "seal/seal.h"

#include <boost/json/object.hpp>

#include <memory>
#include <optional>
#include <string>

namespace kb {

class SealedExchange {
 public:
  // What a hello names as the page's password.
  struct Hello {
    std::string kind = {};  // "pin" (the PIN or the admin password), "device", "code"
    std::string device = {};  // for "device": which paired device
    seal::Bytes share = {};  // the page's message
  };
  // The hello's members, or none when it is not a hello of this version.
  static std::optional<Hello> read_hello(const boost::json::object& msg);

  // Answers `hello` with the password scalar `w` (seal::password_scalar);
  // none when its share is not a point of the group.
  static std::optional<SealedExchange> answer(const Hello& hello, const seal::Bytes& w);

  // The "SEAL_REPLY" to send.
  const std::string& reply() const { return reply_; }
  // Whether "SEAL_CONFIRM" carries the page's confirmation (in constant time).
  bool confirmed_by(const boost::json::object& msg) const;
  const seal::TrafficKeys& traffic_keys() const { return traffic_; }
  const Hello& hello() const { return hello_; }

 private:
  Hello hello_;
  std::string reply_;
  seal::Bytes expected_confirm_;
  seal::TrafficKeys traffic_;
};

// The identity the page takes in the exchange: "pin:", "code:" or
// "device:{id}".
std::string page_identity(const std::string& kind, const std::string& device);

}  // namespace kb
