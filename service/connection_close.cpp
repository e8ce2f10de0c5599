// How a control connection ends: a close asked for from outside, the peer
// hanging up, the messages dropped meanwhile, a cut, and leaving the server.
// Everything here runs on the io_context's thread.
#include "service/connection.h"

#include "service/logging.h"
#include "service/record_budget.h"
#include "platform/os/net.h"

namespace kb {

namespace {

bool hung_up(tcp::socket& socket) {
  return platform::os::peer_hung_up(static_cast<platform::os::NativeSocket>(socket.native_handle()));
}

}  // namespace

void Connection::request_close() {
  if (!close_request_) close_request_.emplace(websocket::close_code::going_away);
  if (auth_wait_.timer) auth_wait_.timer->cancel();
  if (phase_ == Phase::opening) {
    // Still in the opening handshake: there is nobody to say goodbye to.
    beast::error_code ec;
    beast::get_lowest_layer(ws_).close(ec);
    return;
  }
  if (busy_ == Busy::writing || phase_ == Phase::closing || dropping_.why != Drop::none) return;
  if (busy_ == Busy::waiting || ws_.next_layer().idle()) {
    // Nothing it sent waits to be taken: the closing handshake begins now.
    begin_closing();
    ws_.async_close(*close_request_, [conn = shared_from_this()](beast::error_code) {});
    return;
  }
  // Messages have arrived that the routine has not taken yet: it stops at the
  // next one and drops them, then closes.
  stop_taking_messages(Drop::closing);
}

void Connection::cut() {
  if (!close_request_) close_request_.emplace(websocket::close_code::policy_error);
  if (auth_wait_.timer) auth_wait_.timer->cancel();
  beast::error_code ec;
  beast::get_lowest_layer(ws_).close(ec);
}

// Whether the peer has ended its side: asked of the socket at most once a
// millisecond, so a flood of small messages costs no system call each, while
// one slow message is followed by a look at once.
bool Connection::peer_has_gone() {
  const auto now = Clock::now();
  if (now - dropping_.hangup_checked < std::chrono::milliseconds(1)) return false;
  dropping_.hangup_checked = now;
  return hung_up(beast::get_lowest_layer(ws_));
}

// From here on messages are read and counted, not handled. Once what had
// arrived is read, the count is written down, and a connection asked to
// close starts its closing handshake.
void Connection::stop_taking_messages(Drop why) {
  dropping_.why = why;
  ws_.next_layer().drain([weak = weak_from_this()] {
    const auto conn = weak.lock();
    if (!conn || conn->phase_ == Phase::ended) return;
    conn->record_dropped();
    if (conn->dropping_.why != Drop::closing || conn->phase_ == Phase::closing) return;
    conn->begin_closing();
    conn->ws_.async_close(*conn->close_request_, [conn](beast::error_code) {});
  });
}

void Connection::record_dropped() {
  if (dropping_.why == Drop::none || dropping_.recorded) return;
  dropping_.recorded = true;
  if (dropping_.count == 0 || !peer_may_log(session_.peer().ip)) return;
  const char* why = dropping_.why == Drop::peer_gone ? "the client has gone"
                    : close_request_ && close_request_->code == websocket::close_code::going_away
                        ? "the server is stopping"
                        : "the connection is closing";
  log::info("Dropped " + std::to_string(dropping_.count) +
            (dropping_.count == 1 ? " queued message" : " queued messages") + " from " + session_.peer_text() + ": " +
            why + ".");
}

// A peer that hangs up while its "AUTH" waits ends the wait, so it holds no
// place among the unauthenticated connections until its turn. (Left pending
// when the wait ends: it then completes with the next data, ahead of the read
// that takes it.)
void Connection::watch_for_hangup() {
  if (auth_wait_.watching_hangup) return;
  auth_wait_.watching_hangup = true;
  beast::get_lowest_layer(ws_).async_wait(tcp::socket::wait_read, [conn = shared_from_this()](beast::error_code ec) {
    conn->auth_wait_.watching_hangup = false;
    if (ec || !conn->auth_wait_.timer) return;
    if (hung_up(beast::get_lowest_layer(conn->ws_))) {
      conn->auth_wait_.peer_gone = true;
      conn->auth_wait_.timer->cancel();
    }
  });
}

// The end of a connection that a read or write found: the peer's close
// frame, or 1006 with no reason when the connection was lost without one.
void Connection::report_closed(const beast::error_code& ec) {
  if (ec != websocket::error::closed) {
    session_.on_closed(1006, "");
    return;
  }
  const auto& reason = ws_.reason();
  session_.on_closed(reason.code, std::string_view(reason.reason.data(), reason.reason.size()));
}

// Our closing handshake begins. A connection that has not authenticated
// gives its place back now rather than once the peer answers (or the close
// times out); admission may cut the oldest of those closing meanwhile.
void Connection::begin_closing() {
  phase_ = Phase::closing;
  core_->admission().closing_began(id_);
}

// The routine has ended (or its frame is destroyed with the loop): the
// watchdog stops and the connection leaves the server.
void Connection::end() {
  // A loop stopped before the count was written down (its frame destroyed).
  try {
    record_dropped();
  } catch (...) {
  }
  phase_ = Phase::ended;
  watchdog_.cancel();
  core_->admission().ended(id_);
  core_->forget(id_);
}

}  // namespace kb
