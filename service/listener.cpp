// The listening side of the control protocol: binding, the accept loop
// (which asks admission for a place), and closing the whole server. Each
// accepted connection goes on in connection.cpp. Everything here runs on the
// io_context's thread.
#include "service/websocket_server.h"

#include "service/connection.h"
#include "service/logging.h"
#include "platform/os/net.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace kb {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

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

std::string this_host_name() {
  boost::system::error_code ec;
  return asio::ip::host_name(ec);
}

void log_unexpected_end(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    log::error(std::string("Connection ended unexpectedly: ") + ex.what());
  }
}

// At most this many connections are taken per turn of the loop, so that the
// connections already in get their turn too.
constexpr int ACCEPTS_PER_TURN = 4096;

// Takes one connection the system has completed: refused at once (a reset,
// nothing written, no WebSocket work) unless admission keeps it.
void take_connection(const std::shared_ptr<ServerCore>& core, tcp::socket socket) {
  boost::system::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  const auto id = ec ? std::nullopt : core->admission().admit(remote.address().to_string(), remote.port());
  if (!id) {
    socket.set_option(asio::socket_base::linger(true, 0), ec);
    socket.close(ec);
    return;
  }
  keep_from_children(socket);
  socket.set_option(tcp::no_delay(true), ec);
  asio::co_spawn(core->ioc, Connection::run(core, std::move(socket), remote, *id), log_unexpected_end);
}

// Whenever a connection is taken, every other one waiting in the listener's
// queue is taken with it (in turns of ACCEPTS_PER_TURN), not one per turn of
// a loop busy with other connections' handshakes: a crowd's connections never
// fill the queue so that the owner's own connect is dropped.
asio::awaitable<void> accept_loop(std::shared_ptr<ServerCore> core) {
  boost::system::error_code ec;
  core->acceptor().non_blocking(true, ec);
  for (;;) {
    tcp::socket first = co_await core->acceptor().async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (core->closing() || !core->acceptor().is_open()) co_return;
    if (ec) {
      // Out of descriptors or a connection reset before it was taken: pause
      // briefly so a full table does not spin the loop, then go on.
      asio::steady_timer pause(core->ioc, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    take_connection(core, std::move(first));
    for (int i = 1; i < ACCEPTS_PER_TURN && !core->closing(); ++i) {
      tcp::socket socket(core->ioc);
      core->acceptor().accept(socket, ec);
      if (ec == asio::error::connection_aborted) continue;  // reset before it was taken
      if (ec) break;  // none waiting (would_block), or a failure the next wait reports
      take_connection(core, std::move(socket));
    }
    // The others' turn before the next; the next wait takes up where this left off.
    co_await asio::post(core->ioc, asio::use_awaitable);
  }
}

}  // namespace

ServerCore::ServerCore(asio::io_context& io, BridgeState& s, Services svc, ServerLimits l, std::string machine,
                       ConnectionEvents* e)
    : ioc(io),
      state(s),
      limits(l),
      machine_name(std::move(machine)),
      events(e),
      services_(svc),
      acceptor_(io),
      power_(io, svc),
      admission_({.per_address = l.max_unauthenticated_per_address, .in_all = l.max_unauthenticated},
                 [this](Admission::Id id) {
                   if (const auto it = connections_.find(id); it != connections_.end()) it->second->cut();
                 }) {}

void ServerCore::add(Admission::Id id, std::shared_ptr<Connection> conn) { connections_.emplace(id, std::move(conn)); }

void ServerCore::forget(Admission::Id id) {
  connections_.erase(id);
  if (closing_ && connections_.empty() && on_all_closed_) std::exchange(on_all_closed_, nullptr)();
}

void ServerCore::stop_accepting() {
  closing_ = true;
  boost::system::error_code ec;
  acceptor_.close(ec);
}

void ServerCore::close(std::function<void()> done) {
  stop_accepting();
  on_all_closed_ = std::move(done);
  if (connections_.empty()) {
    if (on_all_closed_) std::exchange(on_all_closed_, nullptr)();
    return;
  }
  const auto snapshot = connections_;
  for (const auto& [id, conn] : snapshot) conn->request_close();
}

WebSocketServer::WebSocketServer(asio::io_context& ioc, BridgeState& state, Services services, ServerLimits limits,
                                 ConnectionEvents* events)
    : core_(std::make_shared<ServerCore>(ioc, state, services, limits, this_host_name(), events)) {
  // Each connection flushes the pointer moves before it waits for anything.
  if (services.input) services.input->hold_pointer_flushes(true);
}

WebSocketServer::~WebSocketServer() {
  core_->stop_accepting();
  // The listener is closed already; a power command still under way is
  // waited for, since it uses the launcher its owner frees after us.
  core_->power().stop();
}

void WebSocketServer::listen(std::string_view host, std::int64_t port) {
  if (port < 0 || port > 65535) throw std::out_of_range("port must be 0-65535, not " + std::to_string(port));
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(std::string(host), ec);
  if (ec) throw ListenError(ec, "invalid address " + std::string(host));
  const tcp::endpoint endpoint(address, static_cast<std::uint16_t>(port));
  const std::string where = "could not listen on " + std::string(host) + ":" + std::to_string(port);
  auto& acceptor = core_->acceptor();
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
  // The longest queue the system allows (it cuts a longer one down to its
  // own limit): room for a burst of connections until the loop takes them.
  acceptor.listen(std::numeric_limits<int>::max(), ec);
  check();
  asio::co_spawn(core_->ioc, accept_loop(core_), asio::detached);
}

std::uint16_t WebSocketServer::local_port() const {
  boost::system::error_code ec;
  return core_->acceptor().local_endpoint(ec).port();
}

void WebSocketServer::close(std::function<void()> done) { core_->close(std::move(done)); }

}  // namespace kb
