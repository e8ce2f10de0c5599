#pragma once

#include "service/handlers.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace kb {

struct ServerLimits {
  std::size_t max_message_bytes = 1 << 20;
  std::chrono::seconds handshake_timeout{10};
  // A ping after 20 s without traffic; closed when nothing arrives in the 20 s after it.
  std::chrono::seconds keepalive_interval{20};
};

// The listening WebSocket server of the control protocol. Lives on one
// io_context and is used from its thread only.
class WebSocketServer {
 public:
  WebSocketServer(boost::asio::io_context& ioc, Services services, ServerLimits limits = {});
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

  std::size_t connection_count() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kb
