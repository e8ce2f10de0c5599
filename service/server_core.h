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
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace kb {

class BridgeState;
struct Connection;

// The places of connections not yet authenticated, per address and in all.
// When every place is taken, a connection from an address holding fewer than
// the address that holds the most takes the place of that address's oldest
// connection, which is cut: no set of addresses holds every place against a
// newcomer, the owner's client included. Two rules keep a crowd that
// reconnects as fast as it can from cutting the owner in turn:
// - A place younger than MIN_PLACE_AGE is never taken: a phone whose network
//   has a round trip of tens of milliseconds has time to authenticate.
// - The last RESERVED_PLACES are only for a fresh address (one that holds no
//   place and was not refused PUSHY_AFTER times, nor cut, with less than a
//   few seconds between them; one that authenticates is fresh again), and an
//   address that is not fresh takes a place only from one holding at least
//   two more than it does: a crowd refused once keeps knocking in vain
//   instead of cutting its way through every place.
// Refusals and cuts are written down at most once per few seconds.
class Admission {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto MIN_PLACE_AGE = std::chrono::seconds(1);
  static constexpr std::size_t RESERVED_PLACES = 16;
  static constexpr auto PUSHED_MEMORY = std::chrono::seconds(10);
  static constexpr unsigned PUSHY_AFTER = 2;
  static constexpr std::size_t MAX_PUSHED_ADDRESSES = 65536;

  explicit Admission(const ServerLimits& limits) : limits_(limits) {}
  // Takes a place for one more unauthenticated connection from `remote`, or
  // refuses it (false).
  bool admit(const boost::asio::ip::tcp::endpoint& remote);
  // `conn` holds the place admit() has just given its address.
  void hold(const std::string& ip, Connection* conn);
  // Gives the place of `conn`, from `ip`, back.
  void release(const std::string& ip, Connection* conn);
  // A connection from `ip` has authenticated: the address is fresh again.
  void authenticated(const std::string& ip);

 private:
  struct Holder {
    std::size_t places = 0;
    std::deque<std::pair<Clock::time_point, Connection*>> oldest_first;  // those that hold() named
  };
  // The connection whose place a newcomer may take: the oldest place old
  // enough of the address holding the most, at least `min_places`; or null.
  std::pair<const std::string*, Connection*> place_to_take(std::size_t min_places, Clock::time_point now) const;
  bool recently_pushed(const std::string& ip, Clock::time_point now) const;
  void pushed(const std::string& ip, Clock::time_point now, unsigned times);
  void record(const std::string& text);

  const ServerLimits& limits_;
  std::size_t unauthenticated_ = 0;
  std::unordered_map<std::string, Holder> by_ip_;
  // How often each address was refused or cut, and when last.
  struct Pushed {
    Clock::time_point since;  // the last refusal or cut
    unsigned times = 0;
  };
  std::unordered_map<std::string, Pushed> pushed_at_;
  Clock::time_point pushed_swept_{};
  Clock::time_point last_record_{};
  std::size_t refusals_unrecorded_ = 0;
  std::size_t cuts_unrecorded_ = 0;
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
  std::string machine_name;  // this machine's host name, which a Host header may name

  // Unauthenticated connections we are closing, which gave their places
  // back when the close began; beyond as many as there are places, the
  // oldest is cut without waiting for its answer, so a crowd that never
  // answers a close holds no more sockets than it holds places.
  std::deque<std::weak_ptr<Connection>> closing_unplaced;
  std::size_t closing_unplaced_count = 0;

  // A connection has ended: it leaves the server, which reports a close
  // under way as done once the last one has gone (listener.cpp).
  void forget(const std::shared_ptr<Connection>& conn);
};

// connection.cpp: ends a connection at once, without a closing handshake,
// and gives its place back.
void cut_connection(Connection& conn);

// connection.cpp: one connection's routine, from the opening request to its
// end, and the request that it close.
boost::asio::awaitable<void> serve_connection(std::shared_ptr<ServerCore> core, boost::asio::ip::tcp::socket socket,
                                              boost::asio::ip::tcp::endpoint remote);
void request_close(const std::shared_ptr<Connection>& conn);

}  // namespace kb
