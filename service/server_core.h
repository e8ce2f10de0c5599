#pragma once

// Inside one WebSocketServer: what its listener and its connections share.
// Everything here is used on the server's loop thread only.

#include "service/admission.h"
#include "service/auth_throttle.h"
#include "service/power_worker.h"
#include "service/services.h"
#include "service/websocket_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace kb {

class BridgeState;
class ConnectionEvents;
class Connection;

class ServerCore : public std::enable_shared_from_this<ServerCore> {
 public:
  ServerCore(boost::asio::io_context& io, BridgeState& s, Services svc, ServerLimits l, std::string machine,
             ConnectionEvents* events);

  boost::asio::io_context& ioc;
  BridgeState& state;
  const ServerLimits limits;
  const std::string machine_name;  // this machine's host name, which a Host header may name
  ConnectionEvents* const events;   // may be null: nothing is reported

  Services& services() { return services_; }
  boost::asio::ip::tcp::acceptor& acceptor() { return acceptor_; }
  AuthThrottle& throttle() { return throttle_; }
  PowerWorker& power() { return power_; }
  Admission& admission() { return admission_; }

  // close() was called, or the server is going: no more connections.
  bool closing() const { return closing_; }
  void stop_accepting();
  // Stops accepting and asks every connection to close; `done` runs once the
  // last one has gone.
  void close(std::function<void()> done);

  // A connection admitted as `id` has started, and when it has ended it
  // leaves the server, which reports a close under way as done once the last
  // one has gone.
  void add(Admission::Id id, std::shared_ptr<Connection> conn);
  void forget(Admission::Id id);

 private:
  Services services_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::unordered_map<Admission::Id, std::shared_ptr<Connection>> connections_;
  bool closing_ = false;
  std::function<void()> on_all_closed_;
  AuthThrottle throttle_;
  PowerWorker power_;
  Admission admission_;
};

}  // namespace kb
