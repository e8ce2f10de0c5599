// The benchmark's WebSocket client (Beast). Connection loops and idle
// connections run as coroutines; round trips use blocking calls, the cheapest
// client side there is; the pipelined writer sends pre-built frames straight
// to the socket so the client never limits the rate it measures.
#include "bench/load.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kb::bench {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Ws = websocket::stream<tcp::socket>;
using Clock = std::chrono::steady_clock;
using asio::use_awaitable;

namespace {

// Escapes only double quotes and backslashes, so a"b becomes "a\"b"; every other character,
// control characters included, is copied unchanged.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace

std::string auth_message(std::string_view secret) { return R"({"type": "AUTH", "secret": )" + quoted(secret) + "}"; }

std::string mouse_move(int dx, int dy) {
  return R"({"type": "MOUSE_MOVE", "dx": )" + std::to_string(dx) + R"(, "dy": )" + std::to_string(dy) + "}";
}

std::string key_press(std::string_view key) {
  return R"({"type": "KEY_INPUT", "action": "press", "key": )" + quoted(key) + "}";
}

namespace {

// Every connection goes to the IPv4 loopback address on the target's port, and host() builds the
// matching Host value for the handshake.
tcp::endpoint endpoint(const Target& t) { return {asio::ip::address_v4::loopback(), t.port}; }
std::string host(const Target& t) { return "127.0.0.1:" + std::to_string(t.port); }

// The view points into the buffer's own storage, so it is only valid until that buffer is next
// consumed or read into.
std::string_view text_of(const beast::flat_buffer& b) {
  return {static_cast<const char*>(b.data().data()), b.size()};
}

// A substring search, not a JSON parse; a failure quotes at most the first 200 characters of the
// reply.
void expect_reply(std::string_view reply, std::string_view expect) {
  if (reply.find(expect) == std::string_view::npos) {
    throw std::runtime_error("unexpected reply: " + std::string(reply.substr(0, 200)));
  }
}
void expect_reply(const beast::flat_buffer& b, std::string_view expect) { expect_reply(text_of(b), expect); }

// Connected, handshaken, and authenticated (echo: one message echoed).
asio::awaitable<void> open_async(Ws& ws, const Target& t) {
  // Sets no_delay after connecting so small frames go out at once instead of waiting to be
  // batched. In echo mode the first message is "hello" and its echo is awaited; otherwise the AUTH
  // reply must contain SUCCESS.
  co_await ws.next_layer().async_connect(endpoint(t), use_awaitable);
  ws.next_layer().set_option(tcp::no_delay(true));
  co_await ws.async_handshake(host(t), "/", use_awaitable);
  ws.text(true);
  const std::string first = t.echo ? std::string("hello") : auth_message(t.secret);
  co_await ws.async_write(asio::buffer(first), use_awaitable);
  beast::flat_buffer buffer;
  co_await ws.async_read(buffer, use_awaitable);
  expect_reply(buffer, t.echo ? std::string_view("hello") : std::string_view("SUCCESS"));
}

void open_sync(Ws& ws, const Target& t) {
  ws.next_layer().connect(endpoint(t));
  ws.next_layer().set_option(tcp::no_delay(true));
  ws.handshake(host(t), "/");
  ws.text(true);
  // In echo mode the blocking open sends nothing after the handshake, unlike open_async.
  if (t.echo) return;
  ws.write(asio::buffer(auth_message(t.secret)));
  beast::flat_buffer buffer;
  ws.read(buffer);
  expect_reply(buffer, "SUCCESS");
}

// Keeps only the first exception from any coroutine; `error` is captured by reference and must
// outlive io.run().
void spawn(asio::io_context& io, asio::awaitable<void> work, std::exception_ptr& error) {
  asio::co_spawn(io, std::move(work), [&error](std::exception_ptr e) {
    if (e && !error) error = e;
  });
}

// One client-to-server text frame, masked as the protocol requires.
void append_frame(std::string& out, std::string_view payload, std::mt19937& rng) {
  // 0x81 sets FIN with the text opcode. Lengths under 126 fit in the second byte beside the mask
  // bit; larger ones use the 126 marker and a big-endian 16-bit length. MOUSE_MOVE is 41 bytes, so
  // each frame is 2 + 4 + 41 = 47 bytes.
  out += static_cast<char>(0x81);  // FIN, text
  if (payload.size() < 126) {
    out += static_cast<char>(0x80 | payload.size());
  } else {
    out += static_cast<char>(0x80 | 126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xFF);
  }
  // Each frame gets its own key, whose bytes are taken low byte first; payload byte i is XORed
  // with mask byte i % 4.
  const std::uint32_t key = rng();
  const char mask[4] = {static_cast<char>(key), static_cast<char>(key >> 8), static_cast<char>(key >> 16),
                        static_cast<char>(key >> 24)};
  out.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) out += static_cast<char>(payload[i] ^ mask[i % 4]);
}

}  // namespace

// `concurrency` coroutines share one io_context, which is run by the calling thread plus threads -
// 1 extra ones. The elapsed time is read after every loop has ended, so attempts that run past the
// deadline are counted in both `done` and the time.
Rate connection_rate(const Target& target, int concurrency, int threads, std::chrono::milliseconds duration) {
  asio::io_context io(threads);
  std::atomic<std::size_t> done{0}, failed{0};
  const auto start = Clock::now();
  const auto deadline = start + duration;
  auto loop = [&]() -> asio::awaitable<void> {
    // `failed` is shared, so all loops stop once 1000 failures have been counted in total.
    while (Clock::now() < deadline && failed < 1000) {
      try {
        // A fresh stream each pass; leaving scope destroys it, and with it the socket, whether the
        // pass succeeded or threw.
        Ws ws(co_await asio::this_coro::executor);
        co_await open_async(ws, target);
        co_await ws.async_close(websocket::close_code::normal, use_awaitable);
        ++done;
      } catch (const std::exception&) {
        ++failed;
      }
    }
  };
  for (int i = 0; i < concurrency; ++i) asio::co_spawn(io, loop(), asio::detached);
  std::vector<std::thread> extra;
  for (int i = 1; i < threads; ++i) extra.emplace_back([&] { io.run(); });
  io.run();
  for (auto& t : extra) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {done / seconds, done, failed};
}

namespace {

// The p50 and p99 of `us` (reordered).
Latency percentiles(std::vector<double>& us, std::size_t refused) {
  // The index is floor(q * (n - 1)); for n = 1000 the p99 is element 989. nth_element reorders
  // `us`, and the second call still finds the right element in the reordered vector.
  auto at = [&](double q) {
    auto it = us.begin() + static_cast<std::ptrdiff_t>(q * static_cast<double>(us.size() - 1));
    std::nth_element(us.begin(), it, us.end());
    return *it;
  };
  return {at(0.50), at(0.99), us.size(), refused};
}

// One blocking connection for round trips.
class RoundTripper {
 public:
  // ws_ is built on io_, so io_ must be declared before ws_ (see the member order below).
  explicit RoundTripper(const Target& target) : ws_(io_) { open_sync(ws_, target); }

  // Sends `message`, reads the reply and returns it with its time in µs.
  std::pair<std::string_view, double> exchange(std::string_view message) {
    // Emptying the buffer first makes the reply hold only this exchange's message; the returned
    // view lasts until the next exchange.
    buffer_.consume(buffer_.size());
    // The time covers the blocking write plus the read of one reply.
    const auto t0 = Clock::now();
    ws_.write(asio::buffer(message));
    ws_.read(buffer_);
    const auto t1 = Clock::now();
    return {text_of(buffer_), std::chrono::duration<double, std::micro>(t1 - t0).count()};
  }

  void close() { ws_.close(websocket::close_code::normal); }

 private:
  // Declared before ws_ so it is constructed first and destroyed last.
  asio::io_context io_{1};
  Ws ws_;
  beast::flat_buffer buffer_;
};

}  // namespace

Latency round_trip(const Target& target, std::string_view message, std::string_view expect, int samples,
                   int warmup, std::string_view refusal) {
  RoundTripper rt(target);
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(samples));
  std::size_t refused = 0;
  // Warmup replies are checked but not timed. Refused replies are still timed and kept among the
  // samples.
  for (int i = 0; i < warmup + samples; ++i) {
    const auto [reply, t] = rt.exchange(message);
    if (!refusal.empty() && reply.find(refusal) != std::string_view::npos) ++refused;
    else expect_reply(reply, expect);
    if (i >= warmup) us.push_back(t);
  }
  rt.close();
  return percentiles(us, refused);
}

// All connections are opened before any exchange is timed.
std::vector<Latency> interleaved_round_trips(const std::vector<Exchange>& exchanges, int samples, int warmup) {
  const std::size_t n = exchanges.size();
  std::vector<std::unique_ptr<RoundTripper>> conns;
  for (const auto& e : exchanges) conns.push_back(std::make_unique<RoundTripper>(e.target));
  std::vector<std::vector<double>> us(n);
  for (auto& u : us) u.reserve(static_cast<std::size_t>(samples));
  for (int i = 0; i < warmup + samples; ++i) {
    for (std::size_t k = 0; k < n; ++k) {
      // Turn i starts at exchange i mod n; with n = 3, turn 0 runs 0,1,2, turn 1 runs 1,2,0 and
      // turn 2 runs 2,0,1.
      const std::size_t j = (static_cast<std::size_t>(i) + k) % n;
      const auto [reply, t] = conns[j]->exchange(exchanges[j].message);
      expect_reply(reply, exchanges[j].expect);
      if (i >= warmup) us[j].push_back(t);
    }
  }
  std::vector<Latency> out;
  for (std::size_t j = 0; j < n; ++j) {
    conns[j]->close();
    out.push_back(percentiles(us[j], 0));
  }
  return out;
}

// The frames are masked once here and written straight to the TCP socket, bypassing Beast's
// framing; the reader still reads through Beast.
Rate pipelined(const Target& target, std::chrono::milliseconds duration, std::size_t max_messages) {
  constexpr std::size_t BLOCK = 1024;  // frames per socket write
  std::mt19937 rng(std::random_device{}());
  std::string block;
  for (std::size_t i = 0; i < BLOCK; ++i) append_frame(block, MOUSE_MOVE, rng);
  std::string marker;
  append_frame(marker, EMPTY_KEY_PRESS, rng);

  asio::io_context io(1);
  Ws ws(io);
  open_sync(ws, target);
  std::size_t sent = 0;
  // Stays at SIZE_MAX until the writer finishes, so the echo reader cannot stop early. Both
  // coroutines run on the one thread, so `sent` and `expected` need no locking.
  std::size_t expected = SIZE_MAX;  // echo: every frame comes back
  Clock::time_point start, end;
  std::exception_ptr error;

  auto writer = [&]() -> asio::awaitable<void> {
    start = Clock::now();
    // Only whole blocks are sent, so `sent` is a multiple of 1024, and the duration is checked
    // only between blocks. If max_messages is below 1024, only the marker goes out.
    while (sent + BLOCK <= max_messages && Clock::now() - start < duration) {
      co_await asio::async_write(ws.next_layer(), asio::buffer(block), use_awaitable);
      sent += BLOCK;
    }
    co_await asio::async_write(ws.next_layer(), asio::buffer(marker), use_awaitable);
    // In echo mode the reader stops after sent + 1 replies: every move plus the marker.
    expected = sent + 1;
  };
  auto reader = [&]() -> asio::awaitable<void> {
    beast::flat_buffer buffer;
    for (std::size_t received = 1;; ++received) {
      co_await ws.async_read(buffer, use_awaitable);
      // Without echo, the first reply containing KEY_INPUT_REPLY ends the run, and any other reply
      // throws through expect_reply.
      if (target.echo ? received == expected : text_of(buffer).find(KEY_INPUT_REPLY) != std::string_view::npos) {
        break;
      }
      if (!target.echo) expect_reply(buffer, KEY_INPUT_REPLY);  // anything else is a fault
      buffer.consume(buffer.size());
    }
    end = Clock::now();
  };
  spawn(io, reader(), error);
  spawn(io, writer(), error);
  io.run();
  // After a failure the exception is rethrown without the closing handshake.
  if (error) std::rethrow_exception(error);
  ws.close(websocket::close_code::normal);
  const double seconds = std::chrono::duration<double>(end - start).count();
  // The rate counts only moves, not the marker, over the time from the writer's start to the
  // reader's end.
  return {static_cast<double>(sent) / seconds, sent, 0};
}

struct Sender::Impl {
  asio::io_context io{1};
  Ws ws{io};
};

Sender::Sender(const Target& target) : impl_(std::make_unique<Impl>()) { open_sync(impl_->ws, target); }

// Uses the error_code overload so a failed close cannot throw out of the destructor.
Sender::~Sender() {
  beast::error_code ec;
  impl_->ws.close(websocket::close_code::normal, ec);
}

// A blocking write; nothing is ever read, so any replies stay unread on the socket.
void Sender::send(std::string_view message) { impl_->ws.write(asio::buffer(message)); }

struct IdleConnections::Impl {
  asio::io_context io{1};
  // Every stream uses `io`, which is declared first so it outlives them.
  std::vector<std::unique_ptr<Ws>> open;
};

IdleConnections::IdleConnections() : impl_(std::make_unique<Impl>()) {}
IdleConnections::~IdleConnections() = default;

std::size_t IdleConnections::open(const Target& target, std::size_t count) {
  // The server admits at most 16 connections per address that have not
  // authenticated yet; stay well below.
  constexpr int IN_FLIGHT = 8;
  // The workers share `next` on one thread. Incrementing it before connecting makes exactly
  // `count` attempts. Failed attempts are dropped without a trace.
  std::size_t next = 0;
  auto worker = [&]() -> asio::awaitable<void> {
    while (next < count) {
      ++next;
      auto ws = std::make_unique<Ws>(impl_->io);
      try {
        co_await open_async(*ws, target);
        impl_->open.push_back(std::move(ws));
      } catch (const std::exception&) {
      }
    }
  };
  for (int i = 0; i < IN_FLIGHT; ++i) asio::co_spawn(impl_->io, worker(), asio::detached);
  // run() returned on the previous call and left the context stopped, so it must be restarted
  // before running again.
  impl_->io.restart();
  impl_->io.run();
  // The size counts connections still open from earlier calls as well.
  return impl_->open.size();
}

void IdleConnections::close_all() {
  for (auto& ws : impl_->open) {
    // Close errors are ignored; run() below drives every closing handshake before clear() destroys
    // the streams.
    ws->async_close(websocket::close_code::normal, [](beast::error_code) {});
  }
  impl_->io.restart();
  impl_->io.run();
  impl_->open.clear();
}

}  // namespace kb::bench
