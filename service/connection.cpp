// One control connection's routine: the serve loop, which feeds the
// ClientSession and carries out its steps, one short function each.
// Everything here runs on the io_context's thread.
#include "service/connection.h"

#include "service/logging.h"
#include "service/record_budget.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace kb {

namespace {

// A message buffer that grew beyond this is given back after the message.
constexpr std::size_t KEEP_BUFFER_BYTES = 64 * 1024;

auto on_error_code(beast::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

void empty(beast::flat_buffer& buffer) {
  buffer.consume(buffer.size());
  if (buffer.capacity() > KEEP_BUFFER_BYTES) buffer.shrink_to_fit();
}

}  // namespace

Connection::Connection(std::shared_ptr<ServerCore> server, tcp::socket socket, Peer peer, Admission::Id id)
    : core_(std::move(server)),
      id_(id),
      ws_(std::move(socket), core_->services()),
      watchdog_(ws_.get_executor()),
      deadline_(beast::get_lowest_layer(ws_)),
      session_(std::move(peer), core_->state, core_->services(), &core_->throttle(), core_->events) {}

asio::awaitable<void> Connection::run(std::shared_ptr<ServerCore> core, tcp::socket socket, tcp::endpoint remote,
                                      Admission::Id id) {
  auto conn = std::make_shared<Connection>(core, std::move(socket), Peer{remote.address().to_string(), remote.port()},
                                           id);
  core->add(id, conn);
  core->admission().hold(id);
  struct Unregister {
    std::shared_ptr<Connection> conn;
    ~Unregister() { conn->end(); }
  } unregister{conn};
  co_await conn->serve();
}

// The routine: open, then message after message until the connection ends.
// A pointer message takes the short way (read, handle, read); anything else
// goes through the steps below it in turn.
asio::awaitable<void> Connection::serve() {
  if (!co_await open()) co_return;
  session_.begin();
  beast::error_code ec;
  for (;;) {
    at_message_boundary();
    co_await ws_.async_read(buffer_, on_error_code(ec));
    keepalive_.last_activity = Clock::now();
    if (ec == websocket::error::message_too_big && !session_.authenticated()) {
      record_too_big();
      break;
    }
    if (ec) {
      record_dropped();
      report_closed(ec);
      break;
    }
    if (dropping_.why != Drop::none) {
      drop_message();
      continue;
    }
    take_message();
    if (read_on()) continue;
    flush_pointer_moves(core_->services());  // something else is awaited before the next read
    if (step_.wait_until) co_await wait_for_auth_turn();
    if (auth_wait_.peer_gone) continue;  // read what it sent last, then the end
    if (step_.power_action && !failed_) co_await run_power_action();
    if (phase_ == Phase::closing) out_.pending.clear();  // no more frames once our close is out
    if (!out_.pending.empty() && !co_await write_replies()) break;
    if (const auto close = close_after_step()) {
      begin_closing();
      co_await ws_.async_close(*close, on_error_code(ec));
      break;
    }
  }
  flush_pointer_moves(core_->services());
  session_.finish();
}

// The opening request (a page request is answered and ends the connection)
// and the WebSocket handshake; then the watchdog starts. False when the
// connection ends here.
asio::awaitable<bool> Connection::open() {
  set_up_stream();
  const ServerLimits& limits = core_->limits;
  web::Upgrade upgrade;
  if (!co_await web::read_opening_request(beast::get_lowest_layer(ws_), deadline_, weak_from_this(),
                                          limits.handshake_timeout,
                                          {session_.peer().ip, session_.peer_text(), core_->machine_name}, upgrade)) {
    co_return false;
  }
  ws_.next_layer().put_back(std::move(upgrade.sent_with_it));
  beast::error_code ec;
  co_await ws_.async_accept(upgrade.request, on_error_code(ec));
  if (ec) co_return false;
  phase_ = Phase::awaiting_auth;
  keepalive_.opened_at = keepalive_.last_activity = Clock::now();
  asio::co_spawn(core_->ioc, keep_alive(shared_from_this()), asio::detached);
  if (core_->closing()) request_close();
  co_return true;
}

void Connection::set_up_stream() {
  // Keepalive is the watchdog's: Beast's own would re-arm a timer on every read.
  ws_.set_option(
      websocket::stream_base::timeout{core_->limits.handshake_timeout, websocket::stream_base::none(), false});
  ws_.read_message_max(message_limit());
  ws_.auto_fragment(false);
  ws_.control_callback([this](websocket::frame_type, beast::string_view) { keepalive_.last_activity = Clock::now(); });
}

// The next message boundary: a close asked for, or a peer that has gone,
// ends the taking of messages here.
void Connection::at_message_boundary() {
  if (dropping_.why != Drop::none || phase_ == Phase::closing) return;
  if (close_request_) stop_taking_messages(Drop::closing);
  else if (peer_has_gone()) stop_taking_messages(Drop::peer_gone);
}

// Hands the message read to the session.
void Connection::take_message() {
  failed_ = false;
  const std::string_view data(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  call_session([&] { return session_.on_message(data, ws_.got_binary(), out_); });
  empty(buffer_);
  track_session();
}

// A message that arrived after the routine stopped taking them.
void Connection::drop_message() {
  ++dropping_.count;
  empty(buffer_);
}

void Connection::record_too_big() {
  if (!peer_may_log(session_.peer().ip)) return;
  log::warning("Message over " + std::to_string(message_limit()) + " bytes from " + session_.peer_text() +
               " before authentication. Closing connection.");
}

// An "AUTH" waits for its turn; other connections go on. Nothing is read
// meanwhile, and the keepalive leaves it alone.
asio::awaitable<void> Connection::wait_for_auth_turn() {
  while (!failed_ && step_.wait_until && !close_request_) {
    asio::steady_timer turn(core_->ioc, *step_.wait_until);
    auth_wait_.timer = &turn;
    busy_ = Busy::waiting;
    watch_for_hangup();
    beast::error_code ec;
    co_await turn.async_wait(on_error_code(ec));
    auth_wait_.timer = nullptr;
    busy_ = Busy::reading;
    keepalive_.last_activity = Clock::now();
    if (close_request_ || auth_wait_.peer_gone) co_return;
    call_session([&] { return session_.resume(out_); });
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
  asio::steady_timer wake(core_->ioc, asio::steady_timer::time_point::max());
  job->wake = &wake;
  struct Forget {
    Job* job;
    ~Forget() { job->wake = nullptr; }
  } forget{job.get()};
  try {
    core_->power().submit(*step_.power_action, [job](std::exception_ptr failure) {
      job->failure = failure;
      job->done = true;
      if (job->wake) job->wake->cancel();
    });
  } catch (...) {
    job->failure = std::current_exception();
    job->done = true;
  }
  busy_ = Busy::waiting;
  while (!job->done) {
    beast::error_code ec;
    co_await wake.async_wait(on_error_code(ec));
  }
  busy_ = Busy::reading;
  keepalive_.last_activity = Clock::now();
  call_session([&] { return session_.power_finished(job->failure, out_); });
}

// Writes the replies of the last step. False when the connection turned out
// closed, which is recorded as its end.
asio::awaitable<bool> Connection::write_replies() {
  beast::error_code ec;
  for (const auto& reply : out_.pending) {
    busy_ = Busy::writing;
    ws_.text(true);
    co_await ws_.async_write(asio::buffer(reply.text), on_error_code(ec));
    busy_ = Busy::reading;
    if (ec) {
      if (!reply.if_lost.empty()) log::error(std::string(reply.if_lost) + ec.message());
      report_closed(ec);
      co_return false;
    }
  }
  out_.pending.clear();
  co_return true;
}

// What follows once the replies are out: the close to send, after which the
// routine ends, or nothing and the next read.
std::optional<websocket::close_reason> Connection::close_after_step() {
  if (phase_ == Phase::closing) return std::nullopt;  // read on until the peer answers our close
  if (failed_) return websocket::close_reason(websocket::close_code::internal_error);
  if (step_.notify_connected) session_.notify_connected();
  if (step_.close) return websocket::close_reason(static_cast<websocket::close_code>(step_.code), step_.reason);
  if (close_request_) request_close();  // asked for while a reply was being written
  return std::nullopt;
}

// One call into the session; a failure is the connection's error path.
template <class Call>
void Connection::call_session(Call&& call) {
  try {
    step_ = call();
  } catch (const std::exception& e) {
    session_.on_failure(e);
    step_ = {};
    failed_ = true;
  }
}

// The phase follows the session's authentication, and an authenticated
// connection gives its place among the unauthenticated ones back.
void Connection::track_session() {
  if (phase_ >= Phase::authenticated) return;
  if (session_.authenticated()) {
    core_->admission().release(id_);
    phase_ = Phase::authenticated;
    ws_.read_message_max(message_limit());
  } else if (session_.sent_auth()) {
    phase_ = Phase::auth_sent;
  }
}

// Before authentication a message need only hold an "AUTH", with room for a
// long admin password; a peer without the PIN holds no more than this.
std::size_t Connection::message_limit() const {
  const ServerLimits& limits = core_->limits;
  if (session_.authenticated()) return limits.max_message_bytes;
  return std::min(limits.max_message_bytes, limits.max_unauthenticated_message_bytes);
}

}  // namespace kb
