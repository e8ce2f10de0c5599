#pragma once

// The browser touchpad on the control protocol's port: the opening request of
// every connection is read here, a WebSocket upgrade is handed back for the
// handshake and anything else is answered as a request for the page.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kb::web {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::empty_body>;

// Closes a socket once a time limit has passed, which ends whatever is under
// way on it, unless the limit is set again or lifted first.
class SocketDeadline {
 public:
  using Clock = std::chrono::steady_clock;
  explicit SocketDeadline(boost::asio::ip::tcp::socket& socket) : socket_(socket), timer_(socket.get_executor()) {}
  // `owner` keeps this object and the socket alive; a limit that passes
  // after the owner has gone does nothing.
  void set(std::weak_ptr<void> owner, Clock::duration after);
  void lift() { timer_.expires_at(Clock::time_point::max()); }

 private:
  boost::asio::ip::tcp::socket& socket_;
  boost::asio::steady_timer timer_;
};

// Who sent an opening request, for its checks and records, and the name of
// this machine (its Host may name it).
struct Requester {
  const std::string& ip;
  const std::string& text;  // "('192.168.1.50', 51234)"
  std::string_view machine_name;
};

// A WebSocket upgrade request, and the bytes that were read with it: the
// first of the WebSocket's own (a client may send its first frame at once).
struct Upgrade {
  UpgradeRequest request;
  std::string sent_with_it;
};

// Reads the opening request within `limit`. A WebSocket upgrade, on any path,
// goes into `upgrade` and yields true, with the limit lifted (the WebSocket's
// own time-outs take over); anything else is a request for the touchpad page,
// answered here, and yields false: the connection ends. So does an upgrade
// for a Host that is not this machine's (421) or from a web page of another
// origin (403). The request's head, its first line included, may have
// REQUEST_MAX_BYTES; a longer one is answered 431.
inline constexpr std::size_t REQUEST_MAX_BYTES = 1536;
boost::asio::awaitable<bool> read_opening_request(boost::asio::ip::tcp::socket& socket, SocketDeadline& deadline,
                                                  std::weak_ptr<void> owner, std::chrono::seconds limit,
                                                  const Requester& who, Upgrade& upgrade);

}  // namespace kb::web
