// One control connection's routine (the serve loop, which feeds ClientSession
// and carries out its steps, one short function each) and its keepalive
// watchdog. Everything here runs on the io_context's thread.
#include "service/connection.h"

#include "service/logging.h"
#include "platform/os/net.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace kb {

namespace {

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

// A message buffer that grew beyond this is given back after the message.
constexpr std::size_t KEEP_BUFFER_BYTES = 64 * 1024;

auto on_error_code(beast::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

using Phase = Connection::Phase;
using Busy = Connection::Busy;
using Drop = Connection::Drop;

// A connection that has sent no "AUTH" by its deadline is asked to close with
// 1008; until then `next` is brought forward to the deadline.
void check_auth_deadline(Connection& conn, Clock::time_point now, Clock::time_point& next) {
  if (conn.phase != Phase::awaiting_auth && !conn.session.exchange_pending()) return;
  const auto timeout = conn.core->limits.auth_timeout;
  const auto deadline = conn.keepalive.opened_at + std::chrono::duration_cast<Clock::duration>(timeout);
  if (now < deadline) {
    next = std::min(next, deadline);
    return;
  }
  if (log::peer_may_log(conn.session.peer().ip)) {
    log::warning("No authentication from " + conn.session.peer_text() + " within " + seconds_text(timeout) +
                 ". Closing connection.");
  }
  conn.close_request.emplace(websocket::close_code::policy_error, "Authentication timeout");
  request_close(conn.shared_from_this());
}

// A ping once `interval` has passed without traffic; a peer that sends
// nothing at all in the `interval` after it is cut off (false).
bool check_ping(Connection& conn, Clock::time_point now, Clock::duration interval, Clock::time_point& next) {
  auto& k = conn.keepalive;
  if (k.ping_at != Clock::time_point{}) {
    if (now - k.ping_at >= interval) {
      beast::error_code ec;
      beast::get_lowest_layer(conn.ws).shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(conn.ws).close(ec);
      return false;
    }
    next = k.ping_at + interval;
  } else if (now >= k.last_activity + interval && conn.phase != Phase::closing && !k.ping_queued &&
             conn.busy != Busy::writing) {
    k.ping_queued = true;
    k.ping_at = now;
    conn.ws.async_ping({}, [c = conn.shared_from_this()](beast::error_code) { c->keepalive.ping_queued = false; });
    next = now + interval;
  } else if (now >= next) {
    // A ping cannot go out yet: a reply is being written (look again
    // shortly), or it is closing or the last ping is still queued.
    next = now + (conn.busy == Busy::writing ? interval / 20 : interval);
  }
  return true;
}

// One per connection, asleep until the next moment something is due: the
// "AUTH" deadline, a keepalive ping, or the end of the wait for its pong.
// Every frame only stamps the time; the watchdog looks at it when it wakes.
asio::awaitable<void> keep_alive(std::shared_ptr<Connection> conn) {
  auto& k = conn->keepalive;
  const auto interval = std::chrono::duration_cast<Clock::duration>(conn->core->limits.keepalive_interval);
  while (conn->phase != Phase::ended) {
    const auto now = Clock::now();
    if (conn->busy == Busy::waiting) {
      // Held on our side: it cannot be expected to answer, and it has sent
      // what it had to send.
      k.last_activity = now;
      k.ping_at = {};
    }
    if (k.ping_at < k.last_activity) k.ping_at = {};  // answered: any frame will do
    Clock::time_point next = k.last_activity + interval;
    check_auth_deadline(*conn, now, next);
    if (!check_ping(*conn, now, interval, next)) co_return;
    conn->watchdog.expires_at(next);
    beast::error_code ec;
    co_await conn->watchdog.async_wait(on_error_code(ec));
  }
}

}  // namespace

// The routine: open, then message after message until the connection ends.
// A pointer message takes the short way (read, handle, read); anything else
// goes through the steps below it in turn.
asio::awaitable<void> Connection::serve() {
  if (!co_await open()) co_return;
  session.begin();
  beast::error_code ec;
  for (;;) {
    // The next message boundary: a close asked for, or a peer that has gone,
    // ends the taking of messages here.
    if (dropping.why == Drop::none && phase != Phase::closing) {
      if (close_request) stop_taking_messages(Drop::closing);
      else if (peer_has_gone()) stop_taking_messages(Drop::peer_gone);
    }
    co_await ws.async_read(buffer, on_error_code(ec));
    keepalive.last_activity = Clock::now();
    if (ec == websocket::error::message_too_big && !session.authenticated()) {
      if (log::peer_may_log(session.peer().ip)) {
        log::warning("Message over " + std::to_string(message_limit()) + " bytes from " + session.peer_text() +
                     " before authentication. Closing connection.");
      }
      break;
    }
    if (ec) {
      record_dropped();
      report_closed(ec);
      break;
    }
    if (dropping.why != Drop::none) {
      ++dropping.count;
      buffer.consume(buffer.size());
      if (buffer.capacity() > KEEP_BUFFER_BYTES) buffer.shrink_to_fit();
      continue;
    }
    take_message();
    if (read_on()) continue;
    flush_pointer_moves(core->services);  // something else is awaited before the next read
    if (step.wait_until) co_await wait_for_auth_turn();
    if (auth_wait.peer_gone) continue;  // read what it sent last, then the end
    if (step.power_action && !failed) co_await run_power_action();
    if (phase == Phase::closing) out.pending.clear();  // no more frames once our close is out
    if (!out.pending.empty() && !co_await write_replies()) break;
    if (const auto close = close_after_step()) {
      begin_closing();
      co_await ws.async_close(*close, on_error_code(ec));
      break;
    }
  }
  flush_pointer_moves(core->services);
  session.finish();
}

// The opening request (a page request is answered and ends the connection)
// and the WebSocket handshake; then the watchdog starts. False when the
// connection ends here.
asio::awaitable<bool> Connection::open() {
  const ServerLimits& limits = core->limits;
  ws.next_layer().services = core->services;
  // Keepalive is the watchdog's: Beast's own would re-arm a timer on every read.
  ws.set_option(websocket::stream_base::timeout{limits.handshake_timeout, websocket::stream_base::none(), false});
  ws.read_message_max(message_limit());
  ws.auto_fragment(false);
  ws.control_callback([this](websocket::frame_type, beast::string_view) { keepalive.last_activity = Clock::now(); });
  web::Upgrade upgrade;
  if (!co_await web::read_opening_request(beast::get_lowest_layer(ws), deadline, weak_from_this(),
                                          limits.handshake_timeout,
                                          {session.peer().ip, session.peer_text(), core->machine_name}, upgrade)) {
    co_return false;
  }
  ws.next_layer().put_back(std::move(upgrade.sent_with_it));
  beast::error_code ec;
  co_await ws.async_accept(upgrade.request, on_error_code(ec));
  if (ec) co_return false;
  phase = Phase::awaiting_auth;
  keepalive.opened_at = keepalive.last_activity = Clock::now();
  asio::co_spawn(core->ioc, keep_alive(shared_from_this()), asio::detached);
  if (core->closing) request_close(shared_from_this());
  co_return true;
}

// Hands the message read to the session.
void Connection::take_message() {
  failed = false;
  std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
  std::optional<std::string> opened;
  if (sealed_in) {
    opened = open_sealed();
    if (!opened) {
      if (log::peer_may_log(session.peer().ip, log::Standing::client)) {
        log::warning("A sealed message from " + session.peer_text() + " did not open. Closing connection.");
      }
      step = {.close = true, .code = 1008, .reason = "Sealed message refused"};
      buffer.consume(buffer.size());
      return;
    }
    data = *opened;
  }
  call_session([&] { return session.on_message(data, !sealed_in && ws.got_binary(), out); });
  buffer.consume(buffer.size());
  if (buffer.capacity() > KEEP_BUFFER_BYTES) buffer.shrink_to_fit();
  track_session();
}

// The message just read, opened: a binary frame that is the next one the
// peer sealed; anything else (a text frame, a replayed, reordered or changed
// one) is none.
std::optional<std::string> Connection::open_sealed() {
  if (!ws.got_binary()) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer.data().data());
  return sealed_in->open(std::span<const std::uint8_t>(bytes, buffer.size()));
}

// An "AUTH" waits for its turn; other connections go on. Nothing is read
// meanwhile, and the keepalive leaves it alone.
asio::awaitable<void> Connection::wait_for_auth_turn() {
  while (!failed && step.wait_until && !close_request) {
    asio::steady_timer turn(core->ioc, *step.wait_until);
    auth_wait.timer = &turn;
    busy = Busy::waiting;
    watch_for_hangup();
    beast::error_code ec;
    co_await turn.async_wait(on_error_code(ec));
    auth_wait.timer = nullptr;
    busy = Busy::reading;
    keepalive.last_activity = Clock::now();
    if (close_request || auth_wait.peer_gone) co_return;
    call_session([&] { return session.resume(out); });
    track_session();
  }
}

// The command runs on the server's power worker; this connection's next
// message waits for it, other connections go on.
asio::awaitable<void> Connection::run_power_action() {
  struct Job {
    std::exception_ptr failure;
    bool done = false;
    asio::steady_timer* wake = nullptr;  // while the connection waits
  };
  auto job = std::make_shared<Job>();
  asio::steady_timer wake(core->ioc, asio::steady_timer::time_point::max());
  job->wake = &wake;
  struct Forget {
    Job* job;
    ~Forget() { job->wake = nullptr; }
  } forget{job.get()};
  try {
    core->power.submit(*step.power_action, [job](std::exception_ptr failure) {
      job->failure = failure;
      job->done = true;
      if (job->wake) job->wake->cancel();
    });
  } catch (...) {
    job->failure = std::current_exception();
    job->done = true;
  }
  busy = Busy::waiting;
  while (!job->done) {
    beast::error_code ec;
    co_await wake.async_wait(on_error_code(ec));
  }
  busy = Busy::reading;
  keepalive.last_activity = Clock::now();
  call_session([&] { return session.power_finished(job->failure, out); });
}

// Writes the replies of the last step. False when the connection turned out
// closed, which is recorded as its end.
asio::awaitable<bool> Connection::write_replies() {
  beast::error_code ec;
  for (const auto& reply : out.pending) {
    busy = Busy::writing;
    if (sealed_out) {
      const seal::Bytes frame = sealed_out->seal(reply.text);
      ws.binary(true);
      co_await ws.async_write(asio::buffer(frame), on_error_code(ec));
    } else {
      ws.text(true);
      co_await ws.async_write(asio::buffer(reply.text), on_error_code(ec));
    }
    busy = Busy::reading;
    if (ec) {
      if (!reply.if_lost.empty()) log::error(std::string(reply.if_lost) + ec.message());
      report_closed(ec);
      co_return false;
    }
  }
  out.pending.clear();
  co_return true;
}

// What follows once the replies are out: the close to send, after which the
// routine ends, or nothing and the next read.
std::optional<websocket::close_reason> Connection::close_after_step() {
  if (phase == Phase::closing) return std::nullopt;  // read on until the peer answers our close
  if (failed) return websocket::close_reason(websocket::close_code::internal_error);
  if (step.notify_connected) session.notify_connected();
  if (step.close) return websocket::close_reason(static_cast<websocket::close_code>(step.code), step.reason);
  if (close_request) request_close(shared_from_this());  // asked for while a reply was being written
  return std::nullopt;
}

// One call into the session; a failure is the connection's error path.
template <class Call>
void Connection::call_session(Call&& call) {
  try {
    step = call();
  } catch (const std::exception& e) {
    session.on_failure(e);
    step = {};
    failed = true;
  }
}

// The phase follows the session's authentication, and an authenticated
// connection gives its place among the unauthenticated ones back.
void Connection::track_session() {
  if (step.seal) {
    // The acceptance reply of a sealed sign-in is the first sealed frame.
    sealed_in = std::make_unique<seal::FrameSealer>(step.seal->page_to_bridge);
    sealed_out = std::make_unique<seal::FrameSealer>(step.seal->bridge_to_page);
    step.seal.reset();
  }
  if (session.authenticated()) release_place();
  if (phase >= Phase::authenticated) return;
  if (session.authenticated()) {
    phase = Phase::authenticated;
    ws.read_message_max(message_limit());
  } else if (session.sent_auth()) {
    phase = Phase::auth_sent;
  }
}

// Before authentication a message need only hold an "AUTH", with room for a
// long admin password; a peer without the PIN holds no more than this.
std::size_t Connection::message_limit() const {
  const ServerLimits& limits = core->limits;
  if (session.authenticated()) return limits.max_message_bytes;
  return std::min(limits.max_message_bytes, limits.max_unauthenticated_message_bytes);
}

// Whether the peer has ended its side: asked of the socket at most once a
// millisecond, so a flood of small messages costs no system call each, while
// one slow message is followed by a look at once.
bool Connection::peer_has_gone() {
  const auto now = Clock::now();
  if (now - dropping.hangup_checked < std::chrono::milliseconds(1)) return false;
  dropping.hangup_checked = now;
  return platform::os::peer_hung_up(
      static_cast<platform::os::NativeSocket>(beast::get_lowest_layer(ws).native_handle()));
}

// From here on messages are read and counted, not handled. Once what had
// arrived is read, the count is written down, and a connection asked to
// close starts its closing handshake.
void Connection::stop_taking_messages(Drop why) {
  dropping.why = why;
  ws.next_layer().drain([weak = weak_from_this()] {
    const auto conn = weak.lock();
    if (!conn || conn->phase == Phase::ended) return;
    conn->record_dropped();
    if (conn->dropping.why != Drop::closing || conn->phase == Phase::closing) return;
    conn->begin_closing();
    conn->ws.async_close(*conn->close_request, [conn](beast::error_code) {});
  });
}

void Connection::record_dropped() {
  if (dropping.why == Drop::none || dropping.recorded) return;
  dropping.recorded = true;
  if (dropping.count == 0 || !log::peer_may_log(session.peer().ip)) return;
  const char* why = dropping.why == Drop::peer_gone ? "the client has gone"
                    : close_request && close_request->code == websocket::close_code::going_away
                        ? "the server is stopping"
                        : "the connection is closing";
  log::info("Dropped " + std::to_string(dropping.count) + (dropping.count == 1 ? " queued message" : " queued messages") +
            " from " + session.peer_text() + ": " + why + ".");
}

// A peer that hangs up while its "AUTH" waits ends the wait, so it holds no
// place among the unauthenticated connections until its turn. (Left pending
// when the wait ends: it then completes with the next data, ahead of the read
// that takes it.)
void Connection::watch_for_hangup() {
  if (auth_wait.watching_hangup) return;
  auth_wait.watching_hangup = true;
  beast::get_lowest_layer(ws).async_wait(tcp::socket::wait_read, [conn = shared_from_this()](beast::error_code ec) {
    conn->auth_wait.watching_hangup = false;
    if (ec || !conn->auth_wait.timer) return;
    if (platform::os::peer_hung_up(
            static_cast<platform::os::NativeSocket>(beast::get_lowest_layer(conn->ws).native_handle()))) {
      conn->auth_wait.peer_gone = true;
      conn->auth_wait.timer->cancel();
    }
  });
}

// The end of a connection that a read or write found: the peer's close
// frame, or 1006 with no reason when the connection was lost without one.
void Connection::report_closed(const beast::error_code& ec) {
  if (ec != websocket::error::closed) {
    session.on_closed(1006, "");
    return;
  }
  const auto& reason = ws.reason();
  session.on_closed(reason.code, std::string_view(reason.reason.data(), reason.reason.size()));
}

void Connection::release_place() {
  if (!counted) return;
  counted = false;
  core->admission.release(session.peer().ip, this);
}

// Our closing handshake begins. A connection that has not authenticated
// gives its place back now rather than once the peer answers (or the close
// times out): a peer that never answers keeps nobody out meanwhile.
void Connection::begin_closing() {
  phase = Phase::closing;
  if (!counted) return;
  release_place();
  closing_unplaced = true;
  core->closing_unplaced.push_back(weak_from_this());
  ++core->closing_unplaced_count;
  while (core->closing_unplaced_count > core->limits.max_unauthenticated && !core->closing_unplaced.empty()) {
    const auto oldest = core->closing_unplaced.front().lock();
    core->closing_unplaced.pop_front();
    if (oldest && oldest->closing_unplaced) cut_connection(*oldest);
  }
}

// The routine has ended (or its frame is destroyed with the loop): the
// watchdog stops and the connection leaves the server.
void Connection::end() {
  // A loop stopped before the count was written down (its frame destroyed).
  try {
    record_dropped();
  } catch (...) {
  }
  phase = Phase::ended;
  watchdog.cancel();
  release_place();
  if (std::exchange(closing_unplaced, false)) --core->closing_unplaced_count;
  core->forget(shared_from_this());
}

void cut_connection(Connection& conn) {
  conn.release_place();
  if (std::exchange(conn.closing_unplaced, false)) --conn.core->closing_unplaced_count;
  if (!conn.close_request) conn.close_request.emplace(websocket::close_code::policy_error);
  if (conn.auth_wait.timer) conn.auth_wait.timer->cancel();
  beast::error_code ec;
  beast::get_lowest_layer(conn.ws).close(ec);
}

void request_close(const std::shared_ptr<Connection>& conn) {
  if (!conn->close_request) conn->close_request.emplace(websocket::close_code::going_away);
  if (conn->auth_wait.timer) conn->auth_wait.timer->cancel();
  if (conn->phase == Phase::opening) {
    // Still in the opening handshake: there is nobody to say goodbye to.
    beast::error_code ec;
    beast::get_lowest_layer(conn->ws).close(ec);
    return;
  }
  if (conn->busy == Busy::writing || conn->phase == Phase::closing || conn->dropping.why != Drop::none) return;
  if (conn->busy == Busy::waiting || conn->ws.next_layer().idle()) {
    // Nothing it sent waits to be taken: the closing handshake begins now.
    conn->begin_closing();
    conn->ws.async_close(*conn->close_request, [conn](beast::error_code) {});
    return;
  }
  // Messages have arrived that the routine has not taken yet: it stops at the
  // next one and drops them, then closes.
  conn->stop_taking_messages(Connection::Drop::closing);
}

asio::awaitable<void> serve_connection(std::shared_ptr<ServerCore> core, tcp::socket socket, tcp::endpoint remote) {
  auto conn = std::make_shared<Connection>(core, std::move(socket), Peer{remote.address().to_string(), remote.port()});
  core->connections.insert(conn);
  core->admission.hold(conn->session.peer().ip, conn.get());
  struct Unregister {
    std::shared_ptr<Connection> conn;
    ~Unregister() { conn->end(); }
  } unregister{conn};
  co_await conn->serve();
}

}  // namespace kb
