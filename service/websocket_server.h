#pragma once

#include "service/services.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace kb {

class BridgeState;
class ConnectionEvents;

struct ServerLimits {
  std::size_t max_message_bytes = 1 << 20;
  // Before authentication (all its fragments together): enough for an
  // "AUTH" with a long admin password. More is closed with 1009.
  std::size_t max_unauthenticated_message_bytes = 64 * 1024;
  std::chrono::seconds handshake_timeout{10};
  // A ping after 20 s without traffic; closed when nothing arrives in the 20 s after it.
  std::chrono::milliseconds keepalive_interval{20'000};
  // An "AUTH" must arrive this long after the opening handshake (close 1008).
  std::chrono::milliseconds auth_timeout{10'000};
  // Connections not yet authenticated, handshake included: more are closed
  // as soon as they are accepted.
  std::size_t max_unauthenticated_per_address = 16;
  std::size_t max_unauthenticated = 256;
};

struct ServerCore;

// The listening WebSocket server of the control protocol. Lives on one
// io_context and is used from its thread only. `state` and `events` (may be
// null: nothing is reported) outlive it.
class WebSocketServer {
 public:
  WebSocketServer(boost::asio::io_context& ioc, BridgeState& state, Services services, ServerLimits limits = {},
                  ConnectionEvents* events = nullptr);
  ~WebSocketServer();
  WebSocketServer(const WebSocketServer&) = delete;
  WebSocketServer& operator=(const WebSocketServer&) = delete;

  // Binds and starts accepting. Throws std::system_error (port in use, not
  // permitted) or std::out_of_range (port outside 0-65535).
  void listen(std::string_view host, std::int64_t port);

  // The port actually bound (differs from the requested one for port 0).
  std::uint16_t local_port() const;

  // Stops accepting and starts a closing handshake (1001, going away) on every
  // open connection. `done` runs once every connection has ended.
  void close(std::function<void()> done = {});

 private:
  std::shared_ptr<ServerCore> core_;
};

}  // namespace kb
