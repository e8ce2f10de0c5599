// The Beast side of the control protocol: the listener and one coroutine per
// connection that feeds ClientSession and carries out its steps. Everything
// here runs on the io_context's thread.
#include "service/websocket_server.h"

#include "service/client_session.h"
#include "service/logging.h"
#include "service/web_page.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fcntl.h>

#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace kb {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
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
void keep_from_children(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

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
  asio::awaitable<bool> accept_or_serve_page(Connection& conn, const Peer& peer);
  asio::awaitable<void> answer_and_close(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                         http::response<http::span_body<const char>> res);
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
    keep_from_children(socket.native_handle());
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
  if (!co_await accept_or_serve_page(*conn, peer)) co_return;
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

// ---- The browser page, served on the same port ----

namespace {

// The opening request must fit in as many bytes as the WebSocket handshake
// has always allowed (Beast's own handshake buffer).
constexpr std::size_t REQUEST_MAX_BYTES = 1536;
// After an answer, what the peer still sends is read and dropped for a moment
// before the socket closes, so the answer is not lost to a reset.
constexpr auto LINGER = std::chrono::seconds(2);
constexpr std::size_t LINGER_MAX_BYTES = 64 * 1024;

using PageResponse = http::response<http::span_body<const char>>;

PageResponse page_response(http::status status, std::string_view host, std::string_view type,
                           std::string_view body) {
  PageResponse res{status, 11};
  res.set(http::field::content_type, type);
  res.set(http::field::cache_control, "no-store");
  // Without a usable Host nothing may load or connect at all.
  res.set("Content-Security-Policy", web::is_plain_host(host) ? web::content_security_policy(host)
                                                               : std::string("default-src 'none'; frame-ancestors 'none'"));
  res.set("X-Content-Type-Options", "nosniff");
  res.set("X-Frame-Options", "DENY");
  res.set("Referrer-Policy", "no-referrer");
  res.keep_alive(false);
  res.body() = boost::span<const char>(body.data(), body.size());
  res.content_length(body.size());
  return res;
}

// A request that is not HTTP at all, as opposed to one that stopped arriving.
bool is_malformed(const beast::error_code& ec) {
  return ec && &ec.category() == &http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

PageResponse error_response(http::status status, std::string_view host = {}) {
  static constexpr std::string_view BAD_REQUEST = "Bad Request\n", NOT_FOUND = "Not Found\n",
                                    NOT_ALLOWED = "Method Not Allowed\n", TOO_LARGE = "Request Too Large\n";
  std::string_view text = BAD_REQUEST;
  if (status == http::status::not_found) text = NOT_FOUND;
  if (status == http::status::method_not_allowed) text = NOT_ALLOWED;
  if (status == http::status::request_header_fields_too_large) text = TOO_LARGE;
  auto res = page_response(status, host, "text/plain; charset=utf-8", text);
  if (status == http::status::method_not_allowed) res.set(http::field::allow, "GET, HEAD");
  return res;
}

}  // namespace

// Reads the opening request. A WebSocket upgrade, on any path, goes on to the
// handshake exactly as before and yields true; anything else is a request for
// the touchpad page, answered here, and the connection ends (false).
asio::awaitable<bool> WebSocketServer::Impl::accept_or_serve_page(Connection& conn, const Peer& peer) {
  Stream& ws = conn.ws;
  auto& stream = beast::get_lowest_layer(ws);
  beast::flat_buffer buffer(REQUEST_MAX_BYTES);
  http::request_parser<http::empty_body> parser;
  parser.header_limit(REQUEST_MAX_BYTES);
  beast::error_code ec;
  stream.expires_after(limits.handshake_timeout);
  co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    co_await answer_and_close(stream, buffer, error_response(http::status::request_header_fields_too_large));
    co_return false;
  }
  if (is_malformed(ec)) {
    co_await answer_and_close(stream, buffer, error_response(http::status::bad_request));
    co_return false;
  }
  if (ec) co_return false;  // timed out, closed or reset: nobody to answer

  const auto& req = parser.get();
  if (websocket::is_upgrade(req)) {
    if (!parser.is_done()) {
      // A body on an upgrade is refused, as the handshake always did.
      co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return false;
    }
    stream.expires_never();  // the WebSocket's own time-outs take over
    co_await ws.async_accept(parser.release(), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  const std::string_view host(req[http::field::host].data(), req[http::field::host].size());
  const bool head = req.method() == http::verb::head;
  if (req.method() != http::verb::get && !head) {
    co_await answer_and_close(stream, buffer, error_response(http::status::method_not_allowed, host));
  } else if (!parser.is_done() || !web::is_plain_host(host)) {
    co_await answer_and_close(stream, buffer, error_response(http::status::bad_request, host));
  } else if (const web::PageFile* file = web::find_page_file({req.target().data(), req.target().size()}); !file) {
    co_await answer_and_close(stream, buffer, error_response(http::status::not_found, host));
  } else {
    if (file->path == "/") log::info("Touchpad page requested by " + peer.text());
    auto res = page_response(http::status::ok, host, file->content_type, file->body);
    if (head) res.body() = {};
    co_await answer_and_close(stream, buffer, std::move(res));
  }
  co_return false;
}

asio::awaitable<void> WebSocketServer::Impl::answer_and_close(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                              PageResponse res) {
  beast::error_code ec;
  stream.expires_after(limits.handshake_timeout);
  http::response_serializer<http::span_body<const char>> serializer(res);
  co_await http::async_write(stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(LINGER);
  std::size_t dropped = 0;
  while (!ec && dropped < LINGER_MAX_BYTES) {
    buffer.clear();
    const std::size_t n = co_await stream.async_read_some(buffer.prepare(buffer.max_size()),
                                                          asio::redirect_error(asio::use_awaitable, ec));
    dropped += n;
  }
  stream.close();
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
  keep_from_children(acceptor.native_handle());
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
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
