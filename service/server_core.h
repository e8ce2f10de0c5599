#pragma once

// Inside one WebSocketServer: what its listener and its connections share.
// Everything here is used on the server's loop thread only.

#include "service/auth_throttle.h"
#include "service/power_worker.h"
#include "service/services.h"
#include "service/websocket_server.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace kb {

class BridgeState;
struct Connection;

// The quotas of connections not yet authenticated, per address and in all.
// Refusals are written down at most once per few seconds.
class Admission {
 public:
  explicit Admission(const ServerLimits& limits) : limits_(limits) {}
  // Takes a place for one more unauthenticated connection from `remote`, or
  // refuses it.
  bool admit(const boost::asio::ip::tcp::endpoint& remote);
  // Gives the place of a connection from `ip` back.
  void release(const std::string& ip);

 private:
  const ServerLimits& limits_;
  std::size_t unauthenticated_ = 0;
  std::unordered_map<std::string, std::size_t> by_ip_;
  std::chrono::steady_clock::time_point last_refusal_record_{};
  std::size_t refusals_unrecorded_ = 0;
};

struct ServerCore : std::enable_shared_from_this<ServerCore> {
  ServerCore(boost::asio::io_context& io, BridgeState& s, Services svc, ServerLimits l)
      : ioc(io), state(s), services(svc), limits(l), acceptor(io), power(io, svc), admission(limits) {}

  boost::asio::io_context& ioc;
  BridgeState& state;
  Services services;
  ServerLimits limits;
  boost::asio::ip::tcp::acceptor acceptor;
  std::unordered_set<std::shared_ptr<Connection>> connections;
  bool closing = false;  // close() was called: no more connections, every one asked to close
  std::function<void()> on_all_closed;
  AuthThrottle throttle;
  PowerWorker power;
  Admission admission;

  // A connection has ended: it leaves the server, which reports a close
  // under way as done once the last one has gone (listener.cpp).
  void forget(const std::shared_ptr<Connection>& conn);
};

// connection.cpp: one connection's routine, from the opening request to its
// end, and the request that it close.
boost::asio::awaitable<void> serve_connection(std::shared_ptr<ServerCore> core, boost::asio::ip::tcp::socket socket,
                                              boost::asio::ip::tcp::endpoint remote);
void request_close(const std::shared_ptr<Connection>& conn);

}  // namespace kb
