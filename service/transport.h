#pragma once

// The stream a control connection's WebSocket runs on: the socket under it,
// with the reads that flush pointer moves, bytes put back and draining. Used
// on the server's loop thread only.

#include "service/input_injection.h"
#include "service/services.h"

#include <boost/asio/associated_allocator.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kb {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Pointer moves are held in the synthesizer while a connection works through
// the messages it has already received, and sent with one flush when it has
// to wait: every read from the socket first flushes (this stream), and the
// serve loop flushes before it awaits anything else. A burst of moves thus
// costs the display one write, and a lone move is sent the moment it has been
// handled.
//
// The connection's socket as the WebSocket's next layer: reads flush first,
// everything else goes straight to the socket. Time limits are the
// WebSocket's own, and the opening request's (web::SocketDeadline).
//
// Two more things happen on the way in. Bytes the peer sent together with the
// opening request, read with it, are put back and come first. And a
// connection that stops taking messages can have the stream tell it when
// everything that had arrived by then has been read (drain()).
class Transport {
 public:
  using executor_type = tcp::socket::executor_type;

  // `services` is a copy: a handshake or close may outlive the server's own state.
  Transport(tcp::socket socket, Services services) : socket_(std::move(socket)), services_(services) {}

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
    flush_pointer_moves(services_);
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
  Services services_;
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

}  // namespace kb
