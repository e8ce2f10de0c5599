#pragma once

#include "service/auth_throttle.h"
#include "service/input_injection.h"
#include "service/replies.h"
#include "service/services.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace kb {

class BridgeState;
class ConnectionEvents;

struct Peer {
  std::string ip;
  std::uint16_t port = 0;
  // "('192.168.1.20', 51234)", the form every record uses.
  std::string text() const;
};

// The per-connection routine of the control protocol, apart from the socket:
// the WebSocket layer feeds it each message and carries out what it asks.
class ClientSession {
 public:
  // What the connection does after a message, once the replies are out.
  struct Step {
    bool close = false;  // close with code and reason, then end the routine
    std::uint16_t code = 0;
    std::string reason = {};
    bool notify_connected = false;  // report the peer as connected
    // An "AUTH" is held back until then; call resume() at that moment.
    std::optional<AuthThrottle::Clock::time_point> wait_until = {};
    // Run this power action away from the loop, then call power_finished();
    // the connection's later messages wait for it.
    std::optional<std::string> power_action = {};
  };

  // `state` gives the effective secret at the moment it is needed;
  // `throttle` (may be null) paces the "AUTH" evaluations of failing
  // addresses; `events` (may be null) hears of the peer once it has
  // authenticated and when it goes. All of them outlive the session.
  ClientSession(Peer peer, const BridgeState& state, Services& services, AuthThrottle* throttle = nullptr,
                ConnectionEvents* events = nullptr);

  // Writes "New connection attempt from ...".
  void begin();

  // Handles one message; replies go to `replies`. Throws on failures that end
  // the connection through the error path (a non-object document, a member
  // that cannot be converted, a power command that cannot start).
  Step on_message(std::string_view data, bool binary, Replies& replies);
  // Evaluates the "AUTH" that on_message held back, or says how much longer
  // it waits.
  Step resume(Replies& replies);
  // The power action of the last step has ended: `failure` is what it threw,
  // rethrown here, or null when it ran.
  Step power_finished(std::exception_ptr failure, Replies& replies);

  // Ends of the routine. Exactly one of these is called, then finish(); what
  // comes after it (a power command that completes, an "AUTH" whose turn
  // comes, the connection report) changes nothing and sends nothing.
  void on_closed(int code, std::string_view reason);
  void on_failure(const std::exception& e);

  // Reports the peer as connected, after the acceptance reply went out.
  void notify_connected();
  // Reports the peer as gone, if it authenticated; at most once.
  void finish();

  bool authenticated() const { return authenticated_; }
  // Whether an "AUTH" has arrived (evaluated or waiting for its turn).
  bool sent_auth() const { return sent_auth_; }
  const Peer& peer() const { return peer_; }
  // peer().text(), made once.
  const std::string& peer_text() const { return peer_text_; }

 private:
  bool may_log() const;
  Step handle_unauthenticated(const boost::json::object& msg, const boost::json::value* type, Replies& replies);
  Step evaluate_auth(const boost::json::object& msg, Replies& replies);
  Step dispatch(const boost::json::object& msg, const boost::json::value* type, Replies& replies);

  Peer peer_;
  std::string peer_text_;
  const BridgeState& state_;
  Services& services_;
  AuthThrottle* throttle_;
  ConnectionEvents* events_;
  PressedButtons pressed_;  // released when the session goes, however the connection ended
  std::optional<boost::json::value> held_auth_;
  boost::json::value pending_power_;  // the "action" of a power command under way
  bool authenticated_ = false;
  bool sent_auth_ = false;
  bool ended_ = false;  // on_closed() or on_failure() was called
  bool finished_ = false;
};

}  // namespace kb
