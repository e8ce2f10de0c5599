// The listening side of the control protocol: binding, the accept loop, the
// quotas of unauthenticated connections, and closing the whole server. Each
// accepted connection goes on in connection.cpp. Everything here runs on the
// io_context's thread.
#include "service/websocket_server.h"

#include "service/client_session.h"
#include "service/logging.h"
#include "service/server_core.h"
#include "platform/os/net.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kb {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto REFUSAL_RECORD_EVERY = std::chrono::seconds(10);

// A listening failure in the system's own words, the same on every platform
// for the common ones, while the code stays a std::error_code for callers.
class ListenError final : public std::system_error {
 public:
  ListenError(const boost::system::error_code& ec, const std::string& where)
      : std::system_error(std::error_code(ec), where),
        text_(where + ": " + platform::os::describe_socket_error(ec)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Programs the process starts (a browser, a power command) must not inherit
// the listener or a client's connection: a browser that outlives the server
// would keep its port taken.
template <class Socket>
void keep_from_children(Socket& socket) {
  platform::os::keep_from_children(static_cast<platform::os::NativeSocket>(socket.native_handle()));
}

void log_unexpected_end(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    log::error(std::string("Connection ended unexpectedly: ") + ex.what());
  }
}

asio::awaitable<void> accept_loop(std::shared_ptr<ServerCore> core) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await core->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (core->closing || !core->acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors or a connection reset before it was taken: pause
      // briefly so a full table does not spin the loop, then go on.
      asio::steady_timer pause(core->ioc, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    keep_from_children(socket);
    const auto remote = socket.remote_endpoint(ec);
    if (ec || !core->admission.admit(remote)) {
      socket.close(ec);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(core->ioc, serve_connection(core, std::move(socket), remote), log_unexpected_end);
  }
}

}  // namespace

bool Admission::admit(const tcp::endpoint& remote) {
  const std::string ip = remote.address().to_string();
  const auto it = by_ip_.find(ip);
  const std::size_t from_ip = it == by_ip_.end() ? 0 : it->second.places;
  if (from_ip < limits_.max_unauthenticated_per_address) {
    if (unauthenticated_ >= limits_.max_unauthenticated) {
      if (Connection* oldest = place_to_take(from_ip)) {
        ++cuts_unrecorded_;
        cut_connection(*oldest);  // gives its place back
      }
    }
    if (unauthenticated_ < limits_.max_unauthenticated) {
      ++unauthenticated_;
      ++by_ip_[ip].places;
      if (cuts_unrecorded_ > 0) record("Making room for a connection from " + Peer{ip, remote.port()}.text());
      return true;
    }
  }
  ++refusals_unrecorded_;
  record("Refusing connection from " + Peer{ip, remote.port()}.text() + ": " +
         (from_ip >= limits_.max_unauthenticated_per_address
              ? std::to_string(from_ip) + " unauthenticated connections from that address"
              : std::to_string(unauthenticated_) +
                    " unauthenticated connections in all, none from an address holding more"));
  return false;
}

// The oldest connection of the address holding the most places (of the
// oldest such connection when several hold as many), when that is more than
// `from_ip`.
Connection* Admission::place_to_take(std::size_t from_ip) const {
  const Holder* largest = nullptr;
  for (const auto& [ip, holder] : by_ip_) {
    if (holder.places <= from_ip || holder.oldest_first.empty()) continue;
    if (!largest || holder.places > largest->places ||
        (holder.places == largest->places && holder.oldest_first.front().first < largest->oldest_first.front().first)) {
      largest = &holder;
    }
  }
  return largest ? largest->oldest_first.front().second : nullptr;
}

// One record per few seconds, however fast refusals and cuts come, with the
// counts of those since the last.
void Admission::record(const std::string& text) {
  const auto now = Clock::now();
  if (last_record_ != Clock::time_point{} && now - last_record_ < REFUSAL_RECORD_EVERY) return;
  last_record_ = now;
  std::string line = text;
  std::vector<std::string> counts;
  if (refusals_unrecorded_ > 0) counts.push_back(std::to_string(refusals_unrecorded_) + " refused");
  if (cuts_unrecorded_ > 0) {
    counts.push_back(std::to_string(cuts_unrecorded_) + " cut to make room for addresses holding fewer");
  }
  if (!counts.empty()) {
    line += " (";
    for (std::size_t i = 0; i < counts.size(); ++i) line += (i ? ", " : "") + counts[i];
    line += " since the last such record)";
  }
  refusals_unrecorded_ = cuts_unrecorded_ = 0;
  log::warning(line);
}

void Admission::hold(const std::string& ip, Connection* conn) {
  const auto it = by_ip_.find(ip);
  if (it != by_ip_.end()) it->second.oldest_first.emplace_back(Clock::now(), conn);
}

void Admission::release(const std::string& ip, Connection* conn) {
  --unauthenticated_;
  const auto it = by_ip_.find(ip);
  if (it == by_ip_.end()) return;
  auto& order = it->second.oldest_first;
  const auto at = std::find_if(order.begin(), order.end(), [&](const auto& entry) { return entry.second == conn; });
  if (at != order.end()) order.erase(at);
  if (--it->second.places == 0) by_ip_.erase(it);
}

void ServerCore::forget(const std::shared_ptr<Connection>& conn) {
  connections.erase(conn);
  if (closing && connections.empty() && on_all_closed) std::exchange(on_all_closed, nullptr)();
}

WebSocketServer::WebSocketServer(asio::io_context& ioc, BridgeState& state, Services services, ServerLimits limits)
    : core_(std::make_shared<ServerCore>(ioc, state, services, limits)) {
  boost::system::error_code ec;
  core_->machine_name = asio::ip::host_name(ec);
  // Each connection flushes the pointer moves before it waits for anything.
  if (services.input) services.input->hold_pointer_flushes(true);
}

WebSocketServer::~WebSocketServer() {
  boost::system::error_code ec;
  core_->closing = true;
  core_->acceptor.close(ec);
  // The listener is closed already; a power command still under way is
  // waited for, since it uses the launcher its owner frees after us.
  core_->power.stop();
}

void WebSocketServer::listen(std::string_view host, std::int64_t port) {
  if (port < 0 || port > 65535) throw std::out_of_range("port must be 0-65535, not " + std::to_string(port));
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(std::string(host), ec);
  if (ec) throw ListenError(ec, "invalid address " + std::string(host));
  const tcp::endpoint endpoint(address, static_cast<std::uint16_t>(port));
  const std::string where = "could not listen on " + std::string(host) + ":" + std::to_string(port);
  auto& acceptor = core_->acceptor;
  auto check = [&] {
    if (ec) {
      const boost::system::error_code failure = ec;
      acceptor.close(ec);
      throw ListenError(failure, where);
    }
  };
  acceptor.open(endpoint.protocol(), ec);
  check();
  keep_from_children(acceptor);
  ec = platform::os::use_port_exclusively(static_cast<platform::os::NativeSocket>(acceptor.native_handle()));
  check();
  acceptor.bind(endpoint, ec);
  if (platform::os::retry_without_exclusive_use(ec)) {
    // The port may be held only by our own last listener's connections,
    // which are still closing; a plain bind is still refused by any listener.
    acceptor.close(ec);
    acceptor.open(endpoint.protocol(), ec);
    check();
    keep_from_children(acceptor);
    acceptor.bind(endpoint, ec);
  }
  check();
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  check();
  asio::co_spawn(core_->ioc, accept_loop(core_), asio::detached);
}

std::uint16_t WebSocketServer::local_port() const {
  boost::system::error_code ec;
  return core_->acceptor.local_endpoint(ec).port();
}

void WebSocketServer::close(std::function<void()> done) {
  auto& core = *core_;
  core.closing = true;
  boost::system::error_code ec;
  core.acceptor.close(ec);
  core.on_all_closed = std::move(done);
  if (core.connections.empty()) {
    if (core.on_all_closed) std::exchange(core.on_all_closed, nullptr)();
    return;
  }
  const auto snapshot = core.connections;
  for (const auto& conn : snapshot) request_close(conn);
}

}  // namespace kb
