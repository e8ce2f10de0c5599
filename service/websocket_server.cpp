// The Beast side of the control protocol: the listener and one coroutine per
// connection that feeds ClientSession and carries out its steps. Everything
// here runs on the io_context's thread.
#include "service/websocket_server.h"

#include "service/client_session.h"
#include "service/logging.h"
#include "service/text.h"
#include "service/web_page.h"
#include "platform/os/net.h"
#include "platform/os/process.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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
class Transport {
 public:
  using executor_type = tcp::socket::executor_type;

  explicit Transport(tcp::socket socket) : socket_(std::move(socket)) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  tcp::socket& next_layer() noexcept { return socket_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    flush_pointer_moves(services);
    return socket_.async_read_some(buffers, std::forward<Token>(token));
  }
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return socket_.async_write_some(buffers, std::forward<Token>(token));
  }

  Services services;  // a copy: a handshake or close may outlive the server's own state

 private:
  tcp::socket socket_;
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
  bool closing_unplaced = false;  // among the server's closing_unplaced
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
  // The places of connections not yet authenticated, per address and in
  // all. When every place is taken, a connection from an address holding
  // fewer than the address that holds the most takes the place of that
  // address's oldest connection, which is cut: no set of addresses holds
  // every place against a newcomer, the owner's client included.
  struct Holder {
    std::size_t places = 0;
    std::deque<std::pair<Clock::time_point, Connection*>> oldest_first;  // those that hold() named
  };
  std::size_t unauthenticated = 0;
  std::unordered_map<std::string, Holder> unauthenticated_by_ip;
  Clock::time_point last_admission_record{};
  std::size_t refusals_unrecorded = 0;
  std::size_t cuts_unrecorded = 0;
  // Unauthenticated connections we are closing, which gave their places
  // back when the close began; beyond as many as there are places, the
  // oldest is cut without waiting for its answer, so a crowd that never
  // answers a close holds no more sockets than it holds places.
  std::deque<std::weak_ptr<Connection>> closing_unplaced;
  std::size_t closing_unplaced_count = 0;
  std::string machine_name;  // this machine's host name, which a Host header may name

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
    if (conn->writing || conn->close_sent) return;
    begin_closing(*conn);
    conn->ws.async_close(conn->close_with, [conn](beast::error_code) {});
  }

  // Our closing handshake begins. A connection that has not authenticated
  // gives its place back now rather than once the peer answers (or the
  // close times out): a peer that never answers keeps nobody out meanwhile.
  void begin_closing(Connection& conn) {
    conn.close_sent = true;
    if (!conn.counted) return;
    uncount(conn);
    conn.closing_unplaced = true;
    closing_unplaced.push_back(conn.weak_from_this());
    ++closing_unplaced_count;
    while (closing_unplaced_count > limits.max_unauthenticated && !closing_unplaced.empty()) {
      const auto oldest = closing_unplaced.front().lock();
      closing_unplaced.pop_front();
      if (oldest && oldest->closing_unplaced) cut(*oldest);
    }
  }

  // Ends a connection at once, without a closing handshake, and gives its
  // place back.
  void cut(Connection& conn) {
    uncount(conn);
    if (std::exchange(conn.closing_unplaced, false)) --closing_unplaced_count;
    conn.close_requested = true;
    if (conn.wait_timer) conn.wait_timer->cancel();
    beast::error_code ec;
    beast::get_lowest_layer(conn.ws).close(ec);
  }

  void uncount(Connection& conn) {
    if (!conn.counted) return;
    conn.counted = false;
    --unauthenticated;
    const auto it = unauthenticated_by_ip.find(conn.ip);
    if (it == unauthenticated_by_ip.end()) return;
    auto& order = it->second.oldest_first;
    const auto at = std::find_if(order.begin(), order.end(), [&](const auto& entry) { return entry.second == &conn; });
    if (at != order.end()) order.erase(at);
    if (--it->second.places == 0) unauthenticated_by_ip.erase(it);
  }

  // `conn` holds the place admit() has just given its address.
  void hold(Connection& conn) {
    const auto it = unauthenticated_by_ip.find(conn.ip);
    if (it != unauthenticated_by_ip.end()) it->second.oldest_first.emplace_back(Clock::now(), &conn);
  }

  // The oldest connection of the address holding the most places (of the
  // oldest such connection when several hold as many), when that is more
  // than `from_ip`; or null.
  Connection* place_to_take(std::size_t from_ip) const {
    const Holder* largest = nullptr;
    for (const auto& [ip, holder] : unauthenticated_by_ip) {
      if (holder.places <= from_ip || holder.oldest_first.empty()) continue;
      if (!largest || holder.places > largest->places ||
          (holder.places == largest->places &&
           holder.oldest_first.front().first < largest->oldest_first.front().first)) {
        largest = &holder;
      }
    }
    return largest ? largest->oldest_first.front().second : nullptr;
  }

  // Takes a place for one more unauthenticated connection from `remote`, a
  // free one or one taken from the largest holder, or refuses it (false).
  bool admit(const tcp::endpoint& remote) {
    const std::string ip = remote.address().to_string();
    const auto it = unauthenticated_by_ip.find(ip);
    const std::size_t from_ip = it == unauthenticated_by_ip.end() ? 0 : it->second.places;
    if (from_ip < limits.max_unauthenticated_per_address) {
      if (unauthenticated >= limits.max_unauthenticated) {
        if (Connection* oldest = place_to_take(from_ip)) {
          ++cuts_unrecorded;
          cut(*oldest);  // gives its place back
        }
      }
      if (unauthenticated < limits.max_unauthenticated) {
        ++unauthenticated;
        ++unauthenticated_by_ip[ip].places;
        if (cuts_unrecorded > 0) admission_record("Making room for a connection from " + Peer{ip, remote.port()}.text());
        return true;
      }
    }
    ++refusals_unrecorded;
    admission_record("Refusing connection from " + Peer{ip, remote.port()}.text() + ": " +
                     (from_ip >= limits.max_unauthenticated_per_address
                          ? std::to_string(from_ip) + " unauthenticated connections from that address"
                          : std::to_string(unauthenticated) +
                                " unauthenticated connections in all, none from an address holding more"));
    return false;
  }

  // One record per few seconds, however fast refusals and cuts come, with
  // the counts of those since the last.
  void admission_record(const std::string& text) {
    const auto now = Clock::now();
    if (last_admission_record != Clock::time_point{} && now - last_admission_record < REFUSAL_RECORD_EVERY) return;
    last_admission_record = now;
    std::string line = text;
    std::vector<std::string> counts;
    if (refusals_unrecorded > 0) counts.push_back(std::to_string(refusals_unrecorded) + " refused");
    if (cuts_unrecorded > 0) {
      counts.push_back(std::to_string(cuts_unrecorded) + " cut to make room for addresses holding fewer");
    }
    if (!counts.empty()) {
      line += " (";
      for (std::size_t i = 0; i < counts.size(); ++i) line += (i ? ", " : "") + counts[i];
      line += " since the last such record)";
    }
    refusals_unrecorded = cuts_unrecorded = 0;
    log::warning(line);
  }

  void ended(const std::shared_ptr<Connection>& conn) {
    conn->ended = true;
    conn->watchdog.cancel();
    uncount(*conn);
    if (std::exchange(conn->closing_unplaced, false)) --closing_unplaced_count;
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
      if (log::peer_may_log(peer.ip)) {
        log::warning("No authentication from " + peer.text() + " within " + seconds_text(limits.auth_timeout) +
                     ". Closing connection.");
      }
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
  connections.insert(conn);
  hold(*conn);
  struct Unregister {
    Impl* impl;
    std::shared_ptr<Connection> conn;
    ~Unregister() { impl->ended(conn); }
  } unregister{this, conn};

  Stream& ws = conn->ws;
  ws.next_layer().services = services;
  // Keepalive is the watchdog's: Beast's own would re-arm a timer on every read.
  ws.set_option(websocket::stream_base::timeout{limits.handshake_timeout, websocket::stream_base::none(), false});
  ws.read_message_max(limits.max_message_bytes);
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
  for (;;) {
    co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    conn->last_activity = Clock::now();
    if (ec) {
      report_closed(session, ws, ec);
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
    if (session.authenticated()) uncount(*conn);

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
      begin_closing(*conn);
      co_await ws.async_close(websocket::close_code::internal_error, asio::redirect_error(asio::use_awaitable, ec));
      break;
    }
    if (step.notify_connected) session.notify_connected();
    if (step.close) {
      begin_closing(*conn);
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
                                    NOT_ALLOWED = "Method Not Allowed\n", TOO_LARGE = "Request Too Large\n",
                                    FORBIDDEN = "Forbidden\n", MISDIRECTED = "Misdirected Request\n";
  std::string_view text = BAD_REQUEST;
  if (status == http::status::forbidden) text = FORBIDDEN;
  if (status == http::status::misdirected_request) text = MISDIRECTED;
  if (status == http::status::not_found) text = NOT_FOUND;
  if (status == http::status::method_not_allowed) text = NOT_ALLOWED;
  if (status == http::status::request_header_fields_too_large) text = TOO_LARGE;
  auto res = page_response(status, host, "text/plain; charset=utf-8", text);
  if (status == http::status::method_not_allowed) res.set(http::field::allow, "GET, HEAD");
  return res;
}

// A Host that is a plain name or address but not one of this machine's: a
// name someone else's DNS points here. Refused with 421, one record within
// the budget for strangers.
PageResponse misdirected(const Peer& peer, std::string_view host) {
  if (log::peer_may_log(peer.ip)) {
    log::warning("Refusing request from " + peer.text() + " for host " + cut_for_record(host) +
                 ": not a name of this machine");
  }
  return error_response(http::status::misdirected_request);
}

// Why an upgrade is refused, or nothing when it may go on: it must name this
// machine, and a browser page (which always says where it comes from) must
// be this machine's own page. Clients that are no web page send no Origin.
std::optional<PageResponse> upgrade_refusal(const http::request<http::empty_body>& req, const Peer& peer,
                                            std::string_view machine_name) {
  const std::string_view host(req[http::field::host].data(), req[http::field::host].size());
  if (!web::is_plain_host(host)) return error_response(http::status::bad_request);
  if (!web::is_own_host(host, machine_name)) return misdirected(peer, host);
  const auto origin_field = req.find(http::field::origin);
  if (origin_field == req.end()) return std::nullopt;
  const std::string_view origin(origin_field->value().data(), origin_field->value().size());
  if (web::origin_matches_host(origin, host)) return std::nullopt;
  if (log::peer_may_log(peer.ip)) {
    log::warning("Refusing WebSocket from " + peer.text() + ": Origin " + cut_for_record(origin) +
                 " is not this page's (http://" + std::string(host) + ")");
  }
  return error_response(http::status::forbidden);
}

}  // namespace

// Reads the opening request. A WebSocket upgrade, on any path, goes on to the
// handshake exactly as before and yields true; anything else is a request for
// the touchpad page, answered here, and the connection ends (false). So does
// an upgrade for a Host that is not this machine's (421) or from a web page
// of another origin (403).
asio::awaitable<bool> WebSocketServer::Impl::accept_or_serve_page(Connection& conn, const Peer& peer) {
  Stream& ws = conn.ws;
  Transport& stream = ws.next_layer();
  beast::flat_buffer buffer(REQUEST_MAX_BYTES);
  http::request_parser<http::empty_body> parser;
  parser.header_limit(REQUEST_MAX_BYTES);
  beast::error_code ec;
  set_deadline(conn, limits.handshake_timeout);
  co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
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
    if (auto refusal = upgrade_refusal(req, peer, machine_name)) {
      co_await answer_and_close(conn, buffer, std::move(*refusal));
      co_return false;
    }
    if (!parser.is_done()) {
      // A body on an upgrade is refused, as the handshake always did.
      co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return false;
    }
    lift_deadline(conn);  // the WebSocket's own time-outs take over
    co_await ws.async_accept(parser.release(), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  const std::string_view host(req[http::field::host].data(), req[http::field::host].size());
  const bool head = req.method() == http::verb::head;
  if (req.method() != http::verb::get && !head) {
    co_await answer_and_close(conn, buffer, error_response(http::status::method_not_allowed, host));
  } else if (!parser.is_done() || !web::is_plain_host(host)) {
    co_await answer_and_close(conn, buffer, error_response(http::status::bad_request, host));
  } else if (!web::is_own_host(host, machine_name)) {
    co_await answer_and_close(conn, buffer, misdirected(peer, host));
  } else if (const web::PageFile* file = web::find_page_file({req.target().data(), req.target().size()}); !file) {
    co_await answer_and_close(conn, buffer, error_response(http::status::not_found, host));
  } else {
    if (file->path == "/" && log::peer_may_log(peer.ip)) log::info("Touchpad page requested by " + peer.text());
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
  beast::error_code ec;
  impl_->machine_name = asio::ip::host_name(ec);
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
