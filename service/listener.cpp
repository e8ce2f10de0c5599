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
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <stdexcept>
#include <system_error>
#include <utility>

namespace kb {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// A listening failure in the system's own words: Boost asks the system for
// the text (FormatMessage on Windows, where the C library has no texts for
// socket errors), while the code stays a std::error_code for callers.
class ListenError final : public std::system_error {
 public:
  ListenError(const boost::system::error_code& ec, const std::string& where)
      : std::system_error(std::error_code(ec), where), text_(where + ": " + ec.message()) {}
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

asio::awaitable<void> accept_loop(std::shared_ptr<ServerCore> core) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await core->acceptor().async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (core->closing() || !core->acceptor().is_open()) co_return;
    if (ec) {
      // Out of descriptors or a connection reset before it was taken: pause
      // briefly so a full table does not spin the loop, then go on.
      asio::steady_timer pause(core->ioc, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    keep_from_children(socket);
    const auto remote = socket.remote_endpoint(ec);
    const auto id = ec ? std::nullopt : core->admission().admit(remote.address().to_string(), remote.port());
    if (!id) {
      socket.close(ec);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(core->ioc, Connection::run(core, std::move(socket), remote, *id), log_unexpected_end);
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
  check();
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  check();
  asio::co_spawn(core_->ioc, accept_loop(core_), asio::detached);
}

std::uint16_t WebSocketServer::local_port() const {
  boost::system::error_code ec;
  return core_->acceptor().local_endpoint(ec).port();
}

void WebSocketServer::close(std::function<void()> done) { core_->close(std::move(done)); }

}  // namespace kb
