// The Beast side of the control protocol: the listener and one coroutine per
// connection that feeds ClientSession and carries out its steps. Everything
// here runs on the io_context's thread.
#include "service/websocket_server.h"

#include "service/client_session.h"
#include "service/logging.h"
#include "service/web_page.h"
#include "platform/os/net.h"
#include "platform/os/process.h"

#include <boost/asio/associated_allocator.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kb {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Pointer moves are held in the synthesizer while a connection works through
// the messages it has already received, and sent with one flush when it has
// to wait: every read from the socket first flushes (this stream), and the
// serve loop flushes before it awaits anything else. A burst of moves thus
// costs the display one write, and a lone move is sent the moment it has been
// handled.
//
// The connection's socket as the WebSocket's next layer: reads flush first,
// everything else goes straight to the socket. Time limits are the
// WebSocket's own, and the opening request's (set_deadline).
//
// Two more things happen on the way in. Bytes the peer sent together with the
// opening request, read with it, are put back and come first. And a
// connection that stops taking messages can have the stream tell it when
// everything that had arrived by then has been read (drain()).
class Transport {
 public:
  using executor_type = tcp::socket::executor_type;

  explicit Transport(tcp::socket socket) : socket_(std::move(socket)) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  tcp::socket& next_layer() noexcept { return socket_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& b) { start_read(b, std::move(handler)); }, token, buffers);
  }
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return socket_.async_write_some(buffers, std::forward<Token>(token));
  }

  // Bytes that arrived with the opening request: read before the socket.
  void put_back(std::string bytes) { early_ = std::move(bytes); }

  // Whether the WebSocket above waits on the socket with nothing more to
  // read there: no whole message is waiting to be taken.
  bool idle() const {
    beast::error_code ec;
    return reads_->at_socket && early_.empty() && socket_.available(ec) == 0;
  }

  // What has arrived by now (put back, or waiting in the socket) is the last
  // the WebSocket gets before `drained` is posted; once it has taken all of
  // it and asks for more, `drained` runs and reading goes on as before.
  void drain(std::function<void()> drained) {
    beast::error_code ec;
    reads_->budget = early_.size() + socket_.available(ec);
    drained_ = std::move(drained);
  }

  Services services;  // a copy: a handshake or close may outlive the server's own state

 private:
  // What a read from the socket changes when it completes; shared with the
  // read, which may complete after the stream has gone.
  struct Reads {
    bool at_socket = false;                 // a read from the socket is under way
    std::optional<std::size_t> budget;      // while draining: bytes still to read
  };

  // The completion of a read from the socket, on the way to the WebSocket's.
  template <class Handler>
  struct SocketRead {
    std::shared_ptr<Reads> reads;
    Handler handler;
    tcp::socket::executor_type fallback;

    using executor_type = asio::associated_executor_t<Handler, tcp::socket::executor_type>;
    executor_type get_executor() const noexcept { return asio::get_associated_executor(handler, fallback); }
    using allocator_type = asio::associated_allocator_t<Handler>;
    allocator_type get_allocator() const noexcept { return asio::get_associated_allocator(handler); }

    void operator()(beast::error_code ec, std::size_t n) {
      reads->at_socket = false;
      if (reads->budget) *reads->budget -= std::min(*reads->budget, n);
      std::move(handler)(ec, n);
    }
  };

  template <class MutableBuffers, class Handler>
  void start_read(const MutableBuffers& buffers, Handler handler) {
    if (!early_.empty()) {
      const std::size_t n = asio::buffer_copy(buffers, asio::buffer(early_));
      early_.erase(0, n);
      if (reads_->budget) *reads_->budget -= std::min(*reads_->budget, n);
      const auto ex = asio::get_associated_executor(handler, socket_.get_executor());
      asio::post(ex, [h = std::move(handler), n]() mutable { std::move(h)(beast::error_code{}, n); });
      return;
    }
    flush_pointer_moves(services);
    reads_->at_socket = true;
    SocketRead<Handler> done{reads_, std::move(handler), socket_.get_executor()};
    if (reads_->budget && *reads_->budget == 0 && drained_) asio::post(socket_.get_executor(), std::exchange(drained_, {}));
    if (reads_->budget && *reads_->budget > 0) {
      socket_.async_read_some(beast::buffers_prefix(*reads_->budget, buffers), std::move(done));
    } else {
      socket_.async_read_some(buffers, std::move(done));
    }
  }

  tcp::socket socket_;
  std::string early_;
  std::shared_ptr<Reads> reads_ = std::make_shared<Reads>();
  std::function<void()> drained_;
};

// The WebSocket's closing handshake ends the socket as it would a plain one.
template <class Handler>
void async_teardown(beast::role_type role, Transport& t, Handler&& handler) {
  websocket::async_teardown(role, t.next_layer(), std::forward<Handler>(handler));
}

using Stream = websocket::stream<Transport>;

// Replies queued by a handler, written once it returns.
class Outbox final : public Replies {
 public:
  void send(Reply reply) override { pending.push_back(std::move(reply)); }
  std::vector<Reply> pending;
};

using Clock = std::chrono::steady_clock;

struct Connection : std::enable_shared_from_this<Connection> {
  Connection(tcp::socket s, std::string address)
      : ws(std::move(s)), ip(std::move(address)), watchdog(ws.get_executor()), deadline(ws.get_executor()) {}
  Stream ws;
  std::string ip;
  bool open = false;        // handshake done
  bool writing = false;     // a reply is being written
  bool close_sent = false;  // our closing handshake has begun: no more frames
  bool close_requested = false;
  websocket::close_reason close_with{websocket::close_code::going_away};  // what a requested close sends
  bool ended = false;
  bool counted = true;   // among the unauthenticated connections
  bool sent_auth = false;
  // Keepalive, checked lazily: a frame only stamps the time; the watchdog
  // looks at it when it wakes.
  Clock::time_point opened_at{};
  Clock::time_point last_activity{};
  Clock::time_point ping_at{};  // the ping still unanswered, or none
  bool pinging = false;
  bool waiting = false;  // held on our side (throttle, power command): not expected to answer
  asio::steady_timer watchdog;
  asio::steady_timer* wait_timer = nullptr;  // the wait under way, cut short by a close request
  bool peer_gone = false;  // the peer hung up while its "AUTH" waited
  bool watching_hangup = false;
  asio::steady_timer deadline;  // the opening request's and the page answer's time limit
  // Once the peer has gone, or a close is asked for, the serve loop takes no
  // more messages: what had arrived by then is read, counted and dropped,
  // and written down in one record.
  enum class Drop : std::uint8_t { none, peer_gone, closing };
  struct {
    Drop why = Drop::none;
    std::size_t count = 0;
    bool recorded = false;
    Clock::time_point hangup_checked{};  // when the socket was last asked whether the peer has gone
  } dropping;
  std::string peer_text;

  // Whether the peer has ended its side: asked of the socket at most once a
  // millisecond, so a flood of small messages costs no system call each,
  // while one slow message is followed by a look at once.
  bool peer_has_gone() {
    const auto now = Clock::now();
    if (now - dropping.hangup_checked < std::chrono::milliseconds(1)) return false;
    dropping.hangup_checked = now;
    return platform::os::peer_hung_up(
        static_cast<platform::os::NativeSocket>(beast::get_lowest_layer(ws).native_handle()));
  }

  void record_dropped() {
    if (dropping.why == Drop::none || dropping.recorded) return;
    dropping.recorded = true;
    if (dropping.count == 0 || !log::peer_may_log(ip)) return;
    const char* why = dropping.why == Drop::peer_gone ? "the client has gone"
                      : close_with.code == websocket::close_code::going_away
                          ? "the server is stopping"
                          : "the connection is closing";
    log::info("Dropped " + std::to_string(dropping.count) +
              (dropping.count == 1 ? " queued message" : " queued messages") + " from " + peer_text + ": " + why + ".");
  }

  // From here on messages are read and counted, not handled. Once what had
  // arrived is read, the count is written down, and a connection asked to
  // close starts its closing handshake.
  void stop_taking_messages(Drop why) {
    dropping.why = why;
    ws.next_layer().drain([weak = weak_from_this()] {
      const auto conn = weak.lock();
      if (!conn || conn->ended) return;
      conn->record_dropped();
      if (conn->dropping.why != Drop::closing || conn->close_sent) return;
      conn->close_sent = true;
      conn->ws.async_close(conn->close_with, [conn](beast::error_code) {});
    });
  }
};

// Closes the connection's socket once `after` has passed, which ends whatever
// is under way on it, unless the limit is set again or lifted first.
void set_deadline(Connection& conn, Clock::duration after) {
  conn.deadline.expires_after(after);
  conn.deadline.async_wait([weak = conn.weak_from_this()](beast::error_code ec) {
    const auto c = weak.lock();
    // A wait that had already ended when the limit moved finds it later.
    if (ec || !c || c->deadline.expiry() > Clock::now()) return;
    beast::error_code ignored;
    beast::get_lowest_layer(c->ws).close(ignored);
  });
}

void lift_deadline(Connection& conn) { conn.deadline.expires_at(Clock::time_point::max()); }

// Power commands run on threads of their own; what they need to report back
// outlives the server, so a command still running when it is gone finds out.
struct Workers {
  std::mutex m;
  std::condition_variable idle;
  asio::io_context* ioc = nullptr;  // null once the server is gone
  int running = 0;
};

struct PowerJob {
  std::exception_ptr failure;
  bool done = false;
  asio::steady_timer* wake = nullptr;  // the waiting connection, while it waits
};

constexpr auto REFUSAL_RECORD_EVERY = std::chrono::seconds(10);

// "10 s", "0.25 s".
std::string seconds_text(std::chrono::milliseconds ms) {
  std::string text = std::to_string(ms.count() / 1000);
  if (const auto rest = ms.count() % 1000) {
    std::string frac = std::to_string(1000 + rest).substr(1);
    while (frac.back() == '0') frac.pop_back();
    text += "." + frac;
  }
  return text + " s";
}

constexpr std::size_t KEEP_BUFFER_BYTES = 64 * 1024;

// The end of a connection that a read or write found: the peer's close
// frame, or 1006 with no reason when the connection was lost without one.
void report_closed(ClientSession& session, Stream& ws, const beast::error_code& ec) {
  if (ec != websocket::error::closed) {
    session.on_closed(1006, "");
    return;
  }
  const auto& reason = ws.reason();
  session.on_closed(reason.code, std::string_view(reason.reason.data(), reason.reason.size()));
}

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
  std::shared_ptr<Workers> workers = std::make_shared<Workers>();
  // Connections not yet authenticated, in all and per address.
  std::size_t unauthenticated = 0;
  std::unordered_map<std::string, std::size_t> unauthenticated_by_ip;
  Clock::time_point last_refusal_record{};
  std::size_t refusals_unrecorded = 0;

  // Asks one connection to close (1001 unless it says otherwise); a
  // connection in the middle of a write closes itself right after it.
  void request_close(const std::shared_ptr<Connection>& conn) {
    conn->close_requested = true;
    if (conn->wait_timer) conn->wait_timer->cancel();
    if (!conn->open) {
      // Still in the opening handshake: there is nobody to say goodbye to.
      beast::error_code ec;
      beast::get_lowest_layer(conn->ws).close(ec);
      return;
    }
    if (conn->writing || conn->close_sent || conn->dropping.why != Connection::Drop::none) return;
    if (conn->waiting || conn->ws.next_layer().idle()) {
      // Nothing it sent waits to be taken: the closing handshake begins now.
      conn->close_sent = true;
      conn->ws.async_close(conn->close_with, [conn](beast::error_code) {});
      return;
    }
    // Messages have arrived that the serve loop has not taken yet: it stops
    // at the next one and drops them, then closes.
    conn->stop_taking_messages(Connection::Drop::closing);
  }

  void uncount(Connection& conn) {
    if (!conn.counted) return;
    conn.counted = false;
    --unauthenticated;
    const auto it = unauthenticated_by_ip.find(conn.ip);
    if (it != unauthenticated_by_ip.end() && --it->second == 0) unauthenticated_by_ip.erase(it);
  }

  // Whether one more unauthenticated connection from `ip` fits the limits.
  bool admit(const tcp::endpoint& remote) {
    const std::string ip = remote.address().to_string();
    const auto it = unauthenticated_by_ip.find(ip);
    const std::size_t from_ip = it == unauthenticated_by_ip.end() ? 0 : it->second;
    if (from_ip < limits.max_unauthenticated_per_address && unauthenticated < limits.max_unauthenticated) {
      ++unauthenticated;
      ++unauthenticated_by_ip[ip];
      return true;
    }
    // One record per few seconds, however fast they come.
    const auto now = Clock::now();
    if (last_refusal_record != Clock::time_point{} && now - last_refusal_record < REFUSAL_RECORD_EVERY) {
      ++refusals_unrecorded;
      return false;
    }
    last_refusal_record = now;
    std::string text = "Refusing connection from " + Peer{ip, remote.port()}.text() + ": " +
                       (from_ip >= limits.max_unauthenticated_per_address
                            ? std::to_string(from_ip) + " unauthenticated connections from that address"
                            : std::to_string(unauthenticated) + " unauthenticated connections in all");
    if (refusals_unrecorded > 0) text += " (" + std::to_string(refusals_unrecorded) + " more refused before)";
    refusals_unrecorded = 0;
    log::warning(text);
    return false;
  }

  void ended(const std::shared_ptr<Connection>& conn) {
    // A loop stopped before the count was written down (its frame destroyed).
    try {
      conn->record_dropped();
    } catch (...) {
    }
    conn->ended = true;
    conn->watchdog.cancel();
    uncount(*conn);
    connections.erase(conn);
    if (closing && connections.empty() && on_all_closed) std::exchange(on_all_closed, nullptr)();
  }

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket, tcp::endpoint remote);
  asio::awaitable<void> watch(std::shared_ptr<Connection> conn, Peer peer);
  asio::awaitable<std::exception_ptr> run_power(std::shared_ptr<Connection> conn, std::string action);
  asio::awaitable<bool> accept_or_serve_page(Connection& conn, const Peer& peer);
  asio::awaitable<void> answer_and_close(Connection& conn, beast::flat_buffer& buffer,
                                         http::response<http::span_body<const char>> res);
};

// One per connection, asleep until the next moment something is due: the
// "AUTH" deadline, a keepalive ping, or the end of the wait for its pong.
asio::awaitable<void> WebSocketServer::Impl::watch(std::shared_ptr<Connection> conn, Peer peer) {
  auto self = shared_from_this();
  const auto interval = std::chrono::duration_cast<Clock::duration>(limits.keepalive_interval);
  const auto auth_deadline = conn->opened_at + std::chrono::duration_cast<Clock::duration>(limits.auth_timeout);
  while (!conn->ended) {
    const auto now = Clock::now();
    if (conn->waiting) {
      // Held on our side: it cannot be expected to answer, and it has sent
      // what it had to send.
      conn->last_activity = now;
      conn->ping_at = {};
    }
    const bool ping_open = conn->ping_at != Clock::time_point{} && conn->ping_at >= conn->last_activity;
    if (!ping_open) conn->ping_at = {};
    Clock::time_point next = conn->last_activity + interval;
    const bool awaiting_auth = conn->counted && !conn->sent_auth && !conn->close_sent;
    if (awaiting_auth && now >= auth_deadline) {
      log::warning("No authentication from " + peer.text() + " within " + seconds_text(limits.auth_timeout) +
                   ". Closing connection.");
      conn->close_with = websocket::close_reason(websocket::close_code::policy_error, "Authentication timeout");
      request_close(conn);
    } else if (awaiting_auth) {
      next = std::min(next, auth_deadline);
    }
    if (ping_open) {
      if (now - conn->ping_at >= interval) {
        // Nothing at all since the ping: the peer is gone.
        beast::error_code ec;
        beast::get_lowest_layer(conn->ws).shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(conn->ws).close(ec);
        co_return;
      }
      next = conn->ping_at + interval;
    } else if (now >= conn->last_activity + interval && !conn->close_sent && !conn->pinging && !conn->writing) {
      conn->pinging = true;
      conn->ping_at = now;
      conn->ws.async_ping({}, [conn](beast::error_code) { conn->pinging = false; });
      next = now + interval;
    } else if (now >= next) {
      // A ping cannot go out yet: a reply is being written (look again
      // shortly), or it is closing or the last ping is still queued.
      next = now + (conn->writing ? interval / 20 : interval);
    }
    conn->watchdog.expires_at(next);
    beast::error_code ec;
    co_await conn->watchdog.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// Runs a power command on a thread of its own and waits, without holding the
// loop, until it has ended. Returns what it threw, or null. The thread touches
// nothing but the launcher.
asio::awaitable<std::exception_ptr> WebSocketServer::Impl::run_power(std::shared_ptr<Connection> conn,
                                                                     std::string action) {
  auto self = shared_from_this();
  auto job = std::make_shared<PowerJob>();
  asio::steady_timer wake(ioc, asio::steady_timer::time_point::max());
  job->wake = &wake;
  struct Forget {
    PowerJob* job;
    ~Forget() { job->wake = nullptr; }
  } forget{job.get()};
  {
    std::lock_guard g(workers->m);
    workers->ioc = &ioc;
    ++workers->running;
  }
  try {
    std::thread([job, shared = workers, services = services, action = std::move(action)]() mutable {
      std::exception_ptr failure;
      try {
        run_power_commands(action, services);  // its record is written already, on the loop
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard g(shared->m);
      if (shared->ioc) {
        asio::post(*shared->ioc, [job, failure] {
          job->failure = failure;
          job->done = true;
          if (job->wake) job->wake->cancel();
        });
      }
      --shared->running;
      shared->idle.notify_all();
    }).detach();
  } catch (...) {
    std::lock_guard g(workers->m);
    --workers->running;
    co_return std::current_exception();
  }
  conn->waiting = true;
  while (!job->done) {
    beast::error_code ec;
    co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  conn->waiting = false;
  conn->last_activity = Clock::now();
  co_return job->failure;
}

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
    keep_from_children(socket);
    const auto remote = socket.remote_endpoint(ec);
    if (ec || !admit(remote)) {
      socket.close(ec);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(ioc, serve(std::move(socket), remote), [](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        log::error(std::string("Connection ended unexpectedly: ") + ex.what());
      }
    });
  }
}

asio::awaitable<void> WebSocketServer::Impl::serve(tcp::socket socket, tcp::endpoint remote) {
  auto self = shared_from_this();
  beast::error_code ec;
  Peer peer{remote.address().to_string(), remote.port()};

  auto conn = std::make_shared<Connection>(std::move(socket), peer.ip);
  conn->peer_text = peer.text();
  connections.insert(conn);
  struct Unregister {
    Impl* impl;
    std::shared_ptr<Connection> conn;
    ~Unregister() { impl->ended(conn); }
  } unregister{this, conn};

  Stream& ws = conn->ws;
  ws.next_layer().services = services;
  // Keepalive is the watchdog's: Beast's own would re-arm a timer on every read.
  ws.set_option(websocket::stream_base::timeout{limits.handshake_timeout, websocket::stream_base::none(), false});
  // Before authentication a message need only hold an "AUTH", with room for
  // a long admin password; a peer without the PIN holds no more than this.
  const std::size_t unauthenticated_limit = std::min(limits.max_message_bytes, limits.max_unauthenticated_message_bytes);
  ws.read_message_max(unauthenticated_limit);
  ws.auto_fragment(false);
  ws.control_callback([c = conn.get()](websocket::frame_type, beast::string_view) { c->last_activity = Clock::now(); });
  if (!co_await accept_or_serve_page(*conn, peer)) co_return;
  conn->open = true;
  conn->opened_at = conn->last_activity = Clock::now();
  asio::co_spawn(ioc, watch(conn, peer), asio::detached);
  if (closing) {
    request_close(conn);
  }

  ClientSession session(peer, services, &throttle);
  session.begin();
  Outbox out;
  beast::flat_buffer buffer;
  using Drop = Connection::Drop;
  for (;;) {
    // The next message boundary: a close asked for, or a peer that has gone,
    // ends the taking of messages here.
    if (conn->dropping.why == Drop::none && !conn->close_sent) {
      if (conn->close_requested) conn->stop_taking_messages(Drop::closing);
      else if (conn->peer_has_gone()) conn->stop_taking_messages(Drop::peer_gone);
    }
    co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    conn->last_activity = Clock::now();
    if (ec == websocket::error::message_too_big && !session.authenticated()) {
      if (log::peer_may_log(peer.ip)) {
        log::warning("Message over " + std::to_string(unauthenticated_limit) + " bytes from " + peer.text() +
                     " before authentication. Closing connection.");
      }
      break;
    }
    if (ec) {
      conn->record_dropped();
      report_closed(session, ws, ec);
      break;
    }
    if (conn->dropping.why != Drop::none) {
      ++conn->dropping.count;
      buffer.consume(buffer.size());
      if (buffer.capacity() > KEEP_BUFFER_BYTES) buffer.shrink_to_fit();
      continue;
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
    conn->sent_auth = session.sent_auth();
    const bool read_on = !failed && out.pending.empty() && !step.close && !step.wait_until && !step.power_action;
    if (!read_on) flush_pointer_moves(services);  // something else is awaited before the next read
    while (!failed && step.wait_until && !conn->close_requested) {
      // An "AUTH" waits for its turn; other connections go on. Nothing is
      // read meanwhile, and the keepalive leaves it alone.
      asio::steady_timer turn(ioc, *step.wait_until);
      conn->wait_timer = &turn;
      conn->waiting = true;
      // A peer that hangs up meanwhile ends the wait, so it holds no place
      // among the unauthenticated connections until its turn.
      // (Left pending when the wait ends: it then completes with the next
      // data, ahead of the read that takes it.)
      if (!conn->watching_hangup) {
        conn->watching_hangup = true;
        beast::get_lowest_layer(ws).async_wait(tcp::socket::wait_read, [conn](beast::error_code wait_ec) {
          conn->watching_hangup = false;
          if (wait_ec || !conn->wait_timer) return;
          if (platform::os::peer_hung_up(static_cast<platform::os::NativeSocket>(
                  beast::get_lowest_layer(conn->ws).native_handle()))) {
            conn->peer_gone = true;
            conn->wait_timer->cancel();
          }
        });
      }
      co_await turn.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      conn->wait_timer = nullptr;
      conn->waiting = false;
      conn->last_activity = Clock::now();
      if (conn->close_requested || conn->peer_gone) break;
      try {
        step = session.resume(out);
      } catch (const std::exception& e) {
        session.on_failure(e);
        failed = true;
      }
    }
    if (conn->peer_gone) continue;  // read what it sent last, then the end
    if (!failed && step.power_action) {
      // The command runs on a thread of its own; this connection's next
      // message waits for it, other connections go on.
      const std::exception_ptr failure = co_await run_power(conn, *step.power_action);
      try {
        step = session.power_finished(failure, out);
      } catch (const std::exception& e) {
        session.on_failure(e);
        failed = true;
      }
    }
    if (session.authenticated() && conn->counted) {
      uncount(*conn);
      ws.read_message_max(limits.max_message_bytes);
    }

    if (conn->close_sent) out.pending.clear();  // the closing handshake has begun
    const Reply* lost = nullptr;
    for (const auto& reply : out.pending) {
      conn->writing = true;
      ws.text(true);
      co_await ws.async_write(asio::buffer(reply.text), asio::redirect_error(asio::use_awaitable, ec));
      conn->writing = false;
      if (ec) {
        lost = &reply;
        break;
      }
    }
    if (lost) {
      if (!lost->if_lost.empty()) log::error(std::string(lost->if_lost) + ec.message());
      report_closed(session, ws, ec);
      break;
    }
    out.pending.clear();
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
  flush_pointer_moves(services);
  session.finish();
}

// ---- The browser page, served on the same port ----

namespace {

// The opening request's head, its first line and the blank line after the
// header lines included, must fit in as many bytes as the WebSocket
// handshake has always allowed (Beast's own handshake buffer); 431 beyond.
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
  Transport& stream = ws.next_layer();
  beast::flat_buffer buffer(REQUEST_MAX_BYTES);
  http::request_parser<http::empty_body> parser;
  parser.header_limit(REQUEST_MAX_BYTES);
  beast::error_code ec;
  set_deadline(conn, limits.handshake_timeout);
  // The parser applies its limit to the request line and to the header
  // lines each on their own; the whole head is measured here.
  const std::size_t head_bytes =
      co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow ||
      (!ec && head_bytes > REQUEST_MAX_BYTES)) {
    co_await answer_and_close(conn, buffer, error_response(http::status::request_header_fields_too_large));
    co_return false;
  }
  if (is_malformed(ec)) {
    co_await answer_and_close(conn, buffer, error_response(http::status::bad_request));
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
    lift_deadline(conn);  // the WebSocket's own time-outs take over
    // What was read after the request is the first of the WebSocket's bytes
    // (a client may send its first frame at once).
    stream.put_back(beast::buffers_to_string(buffer.data()));
    co_await ws.async_accept(parser.release(), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  const std::string_view host(req[http::field::host].data(), req[http::field::host].size());
  const bool head = req.method() == http::verb::head;
  if (req.method() != http::verb::get && !head) {
    co_await answer_and_close(conn, buffer, error_response(http::status::method_not_allowed, host));
  } else if (!parser.is_done() || !web::is_plain_host(host)) {
    co_await answer_and_close(conn, buffer, error_response(http::status::bad_request, host));
  } else if (const web::PageFile* file = web::find_page_file({req.target().data(), req.target().size()}); !file) {
    co_await answer_and_close(conn, buffer, error_response(http::status::not_found, host));
  } else {
    if (file->path == "/") log::info("Touchpad page requested by " + peer.text());
    auto res = page_response(http::status::ok, host, file->content_type, file->body);
    if (head) res.body() = {};
    co_await answer_and_close(conn, buffer, std::move(res));
  }
  co_return false;
}

asio::awaitable<void> WebSocketServer::Impl::answer_and_close(Connection& conn, beast::flat_buffer& buffer,
                                                              PageResponse res) {
  Transport& stream = conn.ws.next_layer();
  beast::error_code ec;
  set_deadline(conn, limits.handshake_timeout);
  http::response_serializer<http::span_body<const char>> serializer(res);
  co_await http::async_write(stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  beast::get_lowest_layer(stream).shutdown(tcp::socket::shutdown_send, ec);
  set_deadline(conn, LINGER);
  std::size_t dropped = 0;
  while (!ec && dropped < LINGER_MAX_BYTES) {
    buffer.clear();
    const std::size_t n = co_await stream.async_read_some(buffer.prepare(buffer.max_size()),
                                                          asio::redirect_error(asio::use_awaitable, ec));
    dropped += n;
  }
  lift_deadline(conn);
  beast::get_lowest_layer(stream).close(ec);
}

WebSocketServer::WebSocketServer(asio::io_context& ioc, Services services, ServerLimits limits)
    : impl_(std::make_shared<Impl>(ioc, services, limits)) {
  // The serve loop flushes before every wait (FlushBeforeRead).
  if (services.input) services.input->hold_pointer_flushes(true);
}

WebSocketServer::~WebSocketServer() {
  beast::error_code ec;
  impl_->closing = true;
  impl_->acceptor.close(ec);
  // A power command still running uses the launcher, which the owner frees
  // after us: wait for it here. The listener is closed already, and a
  // runner's stop() does not wait for this (its thread finishes on its own).
  auto& workers = *impl_->workers;
  std::unique_lock l(workers.m);
  workers.idle.wait(l, [&] { return workers.running == 0; });
  workers.ioc = nullptr;
}

void raise_descriptor_limit() { platform::os::raise_descriptor_limit(); }

namespace {

// A listening failure in the system's own words: Boost asks the system for
// the text (FormatMessage on Windows, where the C library has no texts for
// socket errors), while the code stays a std::error_code for callers.
class ListenError final : public std::system_error {
 public:
  ListenError(const beast::error_code& ec, const std::string& where)
      : std::system_error(std::error_code(ec), where), text_(where + ": " + ec.message()) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

}  // namespace

void WebSocketServer::listen(std::string_view host, std::int64_t port) {
  if (port < 0 || port > 65535) throw std::out_of_range("port must be 0-65535, not " + std::to_string(port));
  beast::error_code ec;
  const auto address = asio::ip::make_address(std::string(host), ec);
  if (ec) throw ListenError(ec, "invalid address " + std::string(host));
  const tcp::endpoint endpoint(address, static_cast<std::uint16_t>(port));
  const std::string where = "could not listen on " + std::string(host) + ":" + std::to_string(port);
  auto& acceptor = impl_->acceptor;
  auto check = [&] {
    if (ec) {
      const beast::error_code failure = ec;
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
