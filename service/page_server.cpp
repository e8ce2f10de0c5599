#include "service/page_server.h"

#include "service/logging.h"
#include "service/record_budget.h"
#include "service/text.h"
#include "service/web_page.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/span.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <optional>

namespace kb::web {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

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
  res.set("Content-Security-Policy", is_plain_host(host) ? content_security_policy(host)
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

std::string_view host_of(const http::request_parser<http::empty_body>& parser) {
  const auto& value = parser.get()[http::field::host];
  return {value.data(), value.size()};
}

// A Host that is a plain name or address but not one of this machine's: a
// name someone else's DNS points here. Refused with 421, one record within
// the budget for strangers.
PageResponse misdirected(const Requester& who, std::string_view host) {
  if (peer_may_log(who.ip)) {
    log::warning("Refusing request from " + who.text + " for host " + cut_for_record(host) +
                 ": not a name of this machine");
  }
  return error_response(http::status::misdirected_request);
}

// What a request that is not an upgrade gets.
PageResponse page_answer(const http::request_parser<http::empty_body>& parser, const Requester& who) {
  const auto& req = parser.get();
  const std::string_view host = host_of(parser);
  const bool head = req.method() == http::verb::head;
  if (req.method() != http::verb::get && !head) return error_response(http::status::method_not_allowed, host);
  if (!parser.is_done() || !is_plain_host(host)) return error_response(http::status::bad_request, host);
  if (!is_own_host(host, who.machine_name)) return misdirected(who, host);
  const PageFile* file = find_page_file({req.target().data(), req.target().size()});
  if (!file) return error_response(http::status::not_found, host);
  if (file->path == "/" && peer_may_log(who.ip)) log::info("Touchpad page requested by " + who.text);
  auto res = page_response(http::status::ok, host, file->content_type, file->body);
  if (head) res.body() = {};
  return res;
}

// Why an upgrade is refused, or nothing when it may go on: it must name this
// machine, and a browser page (which always says where it comes from) must
// be this machine's own page. Clients that are no web page send no Origin.
std::optional<PageResponse> upgrade_refusal(const http::request_parser<http::empty_body>& parser,
                                            const Requester& who) {
  const std::string_view host = host_of(parser);
  if (!is_plain_host(host)) return error_response(http::status::bad_request);
  if (!is_own_host(host, who.machine_name)) return misdirected(who, host);
  const auto origin_field = parser.get().find(http::field::origin);
  if (origin_field == parser.get().end()) return std::nullopt;
  const std::string_view origin(origin_field->value().data(), origin_field->value().size());
  if (origin_matches_host(origin, host)) return std::nullopt;
  if (peer_may_log(who.ip)) {
    log::warning("Refusing WebSocket from " + who.text + ": Origin " + cut_for_record(origin) +
                 " is not this page's (http://" + std::string(host) + ")");
  }
  return error_response(http::status::forbidden);
}

// Writes the answer, then reads and drops what the peer still sends for a
// moment, and closes.
asio::awaitable<void> answer_and_close(tcp::socket& socket, SocketDeadline& deadline, const std::weak_ptr<void>& owner,
                                       std::chrono::seconds limit, beast::flat_buffer& buffer, PageResponse res) {
  beast::error_code ec;
  deadline.set(owner, limit);
  http::response_serializer<http::span_body<const char>> serializer(res);
  co_await http::async_write(socket, serializer, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  deadline.set(owner, LINGER);
  std::size_t dropped = 0;
  while (!ec && dropped < LINGER_MAX_BYTES) {
    buffer.clear();
    const std::size_t n =
        co_await socket.async_read_some(buffer.prepare(buffer.max_size()), asio::redirect_error(asio::use_awaitable, ec));
    dropped += n;
  }
  deadline.lift();
  socket.close(ec);
}

}  // namespace

void SocketDeadline::set(std::weak_ptr<void> owner, Clock::duration after) {
  timer_.expires_after(after);
  timer_.async_wait([owner = std::move(owner), this](beast::error_code ec) {
    const auto alive = owner.lock();
    // A wait that had already ended when the limit moved finds it later.
    if (ec || !alive || timer_.expiry() > Clock::now()) return;
    beast::error_code ignored;
    socket_.close(ignored);
  });
}

asio::awaitable<bool> read_opening_request(tcp::socket& socket, SocketDeadline& deadline, std::weak_ptr<void> owner,
                                           std::chrono::seconds limit, const Requester& who, Upgrade& upgrade) {
  // The parser applies its limit to the request line and to the header
  // lines each on their own; the whole head is measured here.
  beast::flat_buffer buffer(REQUEST_MAX_BYTES);
  http::request_parser<http::empty_body> parser;
  parser.header_limit(REQUEST_MAX_BYTES);
  beast::error_code ec;
  deadline.set(owner, limit);
  const std::size_t head_bytes =
      co_await http::async_read_header(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow ||
      (!ec && head_bytes > REQUEST_MAX_BYTES)) {
    co_await answer_and_close(socket, deadline, owner, limit, buffer,
                              error_response(http::status::request_header_fields_too_large));
    co_return false;
  }
  if (is_malformed(ec)) {
    co_await answer_and_close(socket, deadline, owner, limit, buffer, error_response(http::status::bad_request));
    co_return false;
  }
  if (ec) co_return false;  // timed out, closed or reset: nobody to answer

  if (beast::websocket::is_upgrade(parser.get())) {
    if (auto refusal = upgrade_refusal(parser, who)) {
      co_await answer_and_close(socket, deadline, owner, limit, buffer, std::move(*refusal));
      co_return false;
    }
    if (!parser.is_done()) {
      // A body on an upgrade is refused, as the handshake always did.
      co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return false;
    }
    deadline.lift();
    upgrade = Upgrade{parser.release(), beast::buffers_to_string(buffer.data())};
    co_return true;
  }
  co_await answer_and_close(socket, deadline, owner, limit, buffer, page_answer(parser, who));
  co_return false;
}

}  // namespace kb::web
