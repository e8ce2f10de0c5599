// The owner beside a crowd of strangers: a crowd of connections that never
// authenticate, from many loopback addresses, each opened again the moment
// the bridge drops it, while the owner's client connects and authenticates
// again and again. Prints, per crowd, how long each of the owner's attempts
// took from its connect to the "SUCCESS" reply, and how many made it within
// the goal. Run against a bridge that listens on 127.0.0.1:
//
//   kb-bench-crowd --attach PORT --secret PIN [--attempts 10] [--goal-ms 2000]
//
// Crowds: 512 connections from 32 addresses (127.3.0.1-32), then one
// connection from each of 300 addresses. The owner connects from 127.0.0.5.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::string crowd_address(int i) { return "127.3." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); }

// Connections from `addresses` addresses, `per_address` each, on a thread of
// their own; each one that ends is opened again at once.
class Crowd {
 public:
  Crowd(std::uint16_t port, int addresses, int per_address) : server_(asio::ip::make_address("127.0.0.1"), port) {
    for (int a = 0; a < addresses; ++a) {
      for (int i = 0; i < per_address; ++i) run(std::make_shared<Member>(Member{tcp::socket(ioc_), crowd_address(a)}));
    }
    thread_ = std::thread([this] {
      while (!stop_) ioc_.run_for(std::chrono::milliseconds(100));
    });
  }
  ~Crowd() {
    stop_ = true;
    thread_.join();
  }
  long reconnects() const { return reconnects_; }

 private:
  struct Member {
    tcp::socket socket;
    std::string from;
    char byte = 0;
  };
  void run(std::shared_ptr<Member> m) {
    if (stop_) return;
    m->socket = tcp::socket(ioc_);
    boost::system::error_code ec;
    m->socket.open(tcp::v4(), ec);
    m->socket.bind({asio::ip::make_address(m->from), 0}, ec);
    m->socket.async_connect(server_, [this, m](boost::system::error_code connect_ec) {
      if (connect_ec) {
        // Out of ports or refused by the kernel: try again a moment later.
        auto t = std::make_shared<asio::steady_timer>(ioc_, std::chrono::milliseconds(10));
        t->async_wait([this, m, t](boost::system::error_code) { run(m); });
        return;
      }
      m->socket.async_read_some(asio::buffer(&m->byte, 1), [this, m](boost::system::error_code, std::size_t) {
        ++reconnects_;
        run(m);
      });
    });
  }

  asio::io_context ioc_;
  tcp::endpoint server_;
  std::atomic<bool> stop_{false};
  std::atomic<long> reconnects_{0};
  std::thread thread_;
};

// One attempt of the owner: connect, handshake, "AUTH", the reply. The time
// it took, or a negative value when it failed or took longer than `limit`.
double owner_attempt(std::uint16_t port, const std::string& secret, std::chrono::seconds limit) {
  asio::io_context ioc;
  double result = -1;
  const auto start = Clock::now();
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        websocket::stream<tcp::socket> ws(ioc);
        auto& s = ws.next_layer();
        s.open(tcp::v4());
        s.bind({asio::ip::make_address("127.0.0.5"), 0});
        co_await s.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
        co_await ws.async_handshake("127.0.0.1:" + std::to_string(port), "/", asio::use_awaitable);
        const std::string auth = R"({"type": "AUTH", "secret": ")" + secret + "\"}";
        co_await ws.async_write(asio::buffer(auth), asio::use_awaitable);
        beast::flat_buffer buffer;
        co_await ws.async_read(buffer, asio::use_awaitable);
        if (beast::buffers_to_string(buffer.data()).find("SUCCESS") != std::string::npos) {
          result = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
        co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
      },
      [](std::exception_ptr) {});
  ioc.run_for(limit);
  return result;
}

[[noreturn]] void usage(const char* why) {
  std::cerr << why << "\nusage: kb-bench-crowd --attach PORT --secret PIN [--attempts N] [--goal-ms MS]\n";
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  std::string secret;
  int attempts = 10;
  int goal_ms = 2000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) usage("every option needs a value");
    const std::string v = argv[++i];
    if (a == "--attach") port = static_cast<std::uint16_t>(std::atoi(v.c_str()));
    else if (a == "--secret") secret = v;
    else if (a == "--attempts") attempts = std::max(1, std::atoi(v.c_str()));
    else if (a == "--goal-ms") goal_ms = std::max(1, std::atoi(v.c_str()));
    else usage("unknown option");
  }
  if (port == 0 || secret.empty()) usage("--attach and --secret are needed");

  const struct {
    const char* name;
    int addresses, per_address;
  } crowds[] = {{"512 connections from 32 addresses", 32, 16}, {"300 addresses, one connection each", 300, 1}};
  for (const auto& c : crowds) {
    Crowd crowd(port, c.addresses, c.per_address);
    // Let the crowd take every place first.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int within = 0;
    std::printf("%s:", c.name);
    for (int i = 0; i < attempts; ++i) {
      const double ms = owner_attempt(port, secret, std::chrono::seconds(10));
      if (ms >= 0) std::printf(" %.1f", ms);
      else std::printf(" failed");
      if (ms >= 0 && ms <= goal_ms) ++within;
      std::fflush(stdout);
    }
    std::printf(" ms; %d of %d within %d ms; the crowd reconnected %ld times\n", within, attempts, goal_ms,
                crowd.reconnects());
  }
  return 0;
}
