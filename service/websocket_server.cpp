// The Beast side of the control protocol: the listener and one coroutine per
// connection that feeds ClientSession and carries out its steps. Everything
// here runs on the io_context's thread.
#include "service/websocket_server.h"

#include "service/client_session.h"
#include "service/logging.h"
#include "platform/os/net.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace kb {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

using Stream = websocket::stream<beast::tcp_stream>;

// Replies queued by a handler, written once it returns.
class Outbox final : public Replies {
 public:
  void send(std::string text) override { pending.push_back(std::move(text)); }
  std::vector<std::string> pending;
};

struct Connection {
  explicit Connection(tcp::socket s) : ws(std::move(s)) {}
  Stream ws;
  bool open = false;        // handshake done
  bool writing = false;     // a reply is being written
  bool close_sent = false;  // our closing handshake has begun: no more frames
  bool close_requested = false;
};

constexpr std::size_t KEEP_BUFFER_BYTES = 64 * 1024;

// Programs the process starts (a browser, a power command) must not inherit
// the listener or a client's connection: a browser that outlives the server
// would keep its port taken.
template <class Socket>
void keep_from_children(Socket& socket) {
  platform::os::keep_from_children(static_cast<platform::os::NativeSocket>(socket.native_handle()));
}

}  // namespace

struct WebSocketServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io, Services s, ServerLimits l) : ioc(io), services(s), limits(l), acceptor(io) {}

  asio::io_context& ioc;
  Services services;
  ServerLimits limits;
  tcp::acceptor acceptor;
  std::unordered_set<std::shared_ptr<Connection>> connections;
  bool closing = false;
  std::function<void()> on_all_closed;
  AuthThrottle throttle;

  // Asks one connection to close with 1001; a connection in the middle of a
  // write closes itself right after it.
  void request_close(const std::shared_ptr<Connection>& conn) {
    conn->close_requested = true;
    if (!conn->open) {
      // Still in the opening handshake: there is nobody to say goodbye to.
      beast::error_code ec;
      beast::get_lowest_layer(conn->ws).socket().close(ec);
      return;
    }
    if (conn->writing || conn->close_sent) return;
    conn->close_sent = true;
    conn->ws.async_close(websocket::close_code::going_away, [conn](beast::error_code) {});
  }

  void ended(const std::shared_ptr<Connection>& conn) {
    connections.erase(conn);
    if (closing && connections.empty() && on_all_closed) std::exchange(on_all_closed, nullptr)();
  }

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket);
};

asio::awaitable<void> WebSocketServer::Impl::accept_loop() {
  auto self = shared_from_this();
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (closing || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors or a connection reset before it was taken: pause
      // briefly so a full table does not spin the loop, then go on.
      asio::steady_timer pause(ioc, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    keep_from_children(socket);
    asio::co_spawn(ioc, serve(std::move(socket)), [](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        log::error(std::string("Connection ended unexpectedly: ") + ex.what());
      }
    });
  }
}

asio::awaitable<void> WebSocketServer::Impl::serve(tcp::socket socket) {
  auto self = shared_from_this();
  beast::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  if (ec) co_return;
  Peer peer{remote.address().to_string(), remote.port()};

  auto conn = std::make_shared<Connection>(std::move(socket));
  connections.insert(conn);
  struct Unregister {
    Impl* impl;
    std::shared_ptr<Connection> conn;
    ~Unregister() { impl->ended(conn); }
  } unregister{this, conn};

  Stream& ws = conn->ws;
  beast::get_lowest_layer(ws).expires_never();
  ws.set_option(websocket::stream_base::timeout{limits.handshake_timeout, limits.keepalive_interval * 2, true});
  ws.read_message_max(limits.max_message_bytes);
  ws.auto_fragment(false);
  co_await ws.async_accept(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  conn->open = true;
  if (closing) {
    request_close(conn);
  }

  ClientSession session(peer, services, &throttle);
  session.begin();
  Outbox out;
  beast::flat_buffer buffer;
  for (;;) {
    co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      const bool got_close = ec == websocket::error::closed;
      session.on_closed(got_close ? ws.reason().code : 1006, got_close ? std::string(ws.reason().reason.data(), ws.reason().reason.size()) : "");
      break;
    }
    ClientSession::Step step;
    bool failed = false;
    try {
      const std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
      step = session.on_message(data, ws.got_binary(), out);
    } catch (const std::exception& e) {
      session.on_failure(e);
      failed = true;
    }
    buffer.consume(buffer.size());
    if (buffer.capacity() > KEEP_BUFFER_BYTES) buffer.shrink_to_fit();
    if (!failed && step.wait_until) {
      // A failing address's "AUTH" waits for its turn; other connections go on.
      asio::steady_timer turn(ioc, *step.wait_until);
      co_await turn.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      try {
        step = session.resume(out);
      } catch (const std::exception& e) {
        session.on_failure(e);
        failed = true;
      }
    }

    if (conn->close_sent) out.pending.clear();  // the closing handshake has begun
    bool lost = false;
    for (const auto& reply : out.pending) {
      conn->writing = true;
      ws.text(true);
      co_await ws.async_write(asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
      conn->writing = false;
      if (ec) {
        lost = true;
        break;
      }
    }
    out.pending.clear();
    if (lost) {
      session.on_reply_failed(ec.message());
      const bool got_close = ec == websocket::error::closed;
      session.on_closed(got_close ? ws.reason().code : 1006, got_close ? std::string(ws.reason().reason.data(), ws.reason().reason.size()) : "");
      break;
    }
    if (conn->close_sent) continue;  // read on until the peer answers the close
    if (failed) {
      conn->close_sent = true;
      co_await ws.async_close(websocket::close_code::internal_error, asio::redirect_error(asio::use_awaitable, ec));
      break;
    }
    if (step.notify_connected) session.notify_connected();
    if (step.close) {
      conn->close_sent = true;
      co_await ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(step.code), step.reason),
                              asio::redirect_error(asio::use_awaitable, ec));
      break;
    }
    if (conn->close_requested) request_close(conn);
  }
  session.finish();
}

WebSocketServer::WebSocketServer(asio::io_context& ioc, Services services, ServerLimits limits)
    : impl_(std::make_shared<Impl>(ioc, services, limits)) {}

WebSocketServer::~WebSocketServer() {
  beast::error_code ec;
  impl_->closing = true;
  impl_->acceptor.close(ec);
}

void WebSocketServer::listen(std::string_view host, std::int64_t port) {
  if (port < 0 || port > 65535) throw std::out_of_range("port must be 0-65535, not " + std::to_string(port));
  beast::error_code ec;
  const auto address = asio::ip::make_address(std::string(host), ec);
  if (ec) throw std::system_error(ec.value(), std::generic_category(), "invalid address " + std::string(host));
  const tcp::endpoint endpoint(address, static_cast<std::uint16_t>(port));
  const std::string where = "could not listen on " + std::string(host) + ":" + std::to_string(port);
  auto& acceptor = impl_->acceptor;
  auto check = [&] {
    if (ec) {
      const int code = ec.value();
      acceptor.close(ec);
      throw std::system_error(code, std::generic_category(), where);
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
  asio::co_spawn(impl_->ioc, impl_->accept_loop(), asio::detached);
}

std::uint16_t WebSocketServer::local_port() const {
  beast::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

void WebSocketServer::close(std::function<void()> done) {
  auto& impl = *impl_;
  impl.closing = true;
  beast::error_code ec;
  impl.acceptor.close(ec);
  impl.on_all_closed = std::move(done);
  if (impl.connections.empty()) {
    if (impl.on_all_closed) std::exchange(impl.on_all_closed, nullptr)();
    return;
  }
  const auto snapshot = impl.connections;
  for (const auto& conn : snapshot) impl.request_close(conn);
}

std::size_t WebSocketServer::connection_count() const { return impl_->connections.size(); }

}  // namespace kb
