// A control connection's watchdog: the "AUTH" deadline and the keepalive
// pings. Everything here runs on the io_context's thread.
#include "service/connection.h"

#include "service/logging.h"
#include "service/record_budget.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <string>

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

}  // namespace

// One per connection, asleep until the next moment something is due: the
// "AUTH" deadline, a keepalive ping, or the end of the wait for its pong.
// Every frame only stamps the time; the watchdog looks at it when it wakes.
asio::awaitable<void> Connection::keep_alive(std::shared_ptr<Connection> conn) {
  auto& k = conn->keepalive_;
  const auto interval = std::chrono::duration_cast<Clock::duration>(conn->core_->limits.keepalive_interval);
  while (conn->phase_ != Phase::ended) {
    const auto now = Clock::now();
    if (conn->busy_ == Busy::waiting) {
      // Held on our side: it cannot be expected to answer, and it has sent
      // what it had to send.
      k.last_activity = now;
      k.ping_at = {};
    }
    if (k.ping_at < k.last_activity) k.ping_at = {};  // answered: any frame will do
    Clock::time_point next = k.last_activity + interval;
    conn->check_auth_deadline(now, next);
    if (!conn->check_ping(now, interval, next)) co_return;
    conn->watchdog_.expires_at(next);
    beast::error_code ec;
    co_await conn->watchdog_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// A connection that has sent no "AUTH" by its deadline is asked to close with
// 1008; until then `next` is brought forward to the deadline.
void Connection::check_auth_deadline(Clock::time_point now, Clock::time_point& next) {
  if (phase_ != Phase::awaiting_auth) return;
  const auto timeout = core_->limits.auth_timeout;
  const auto deadline = keepalive_.opened_at + std::chrono::duration_cast<Clock::duration>(timeout);
  if (now < deadline) {
    next = std::min(next, deadline);
    return;
  }
  if (peer_may_log(session_.peer().ip)) {
    log::warning("No authentication from " + session_.peer_text() + " within " + seconds_text(timeout) +
                 ". Closing connection.");
  }
  close_request_.emplace(websocket::close_code::policy_error, "Authentication timeout");
  request_close();
}

// A ping once `interval` has passed without traffic; a peer that sends
// nothing at all in the `interval` after it is cut off (false).
bool Connection::check_ping(Clock::time_point now, Clock::duration interval, Clock::time_point& next) {
  auto& k = keepalive_;
  if (k.ping_at != Clock::time_point{}) {
    if (now - k.ping_at >= interval) {
      beast::error_code ec;
      beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(ws_).close(ec);
      return false;
    }
    next = k.ping_at + interval;
  } else if (now >= k.last_activity + interval && phase_ != Phase::closing && !k.ping_queued &&
             busy_ != Busy::writing) {
    k.ping_queued = true;
    k.ping_at = now;
    ws_.async_ping({}, [c = shared_from_this()](beast::error_code) { c->keepalive_.ping_queued = false; });
    next = now + interval;
  } else if (now >= next) {
    // A ping cannot go out yet: a reply is being written (look again
    // shortly), or it is closing or the last ping is still queued.
    next = now + (busy_ == Busy::writing ? interval / 20 : interval);
  }
  return true;
}

}  // namespace kb
