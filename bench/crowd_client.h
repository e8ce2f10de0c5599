#pragma once

// The crowds of strangers and the owner's client of kb-bench-crowd, also used
// by the hostile-LAN tests: connections from many loopback addresses that the
// bridge drops and that open again at once, and one timed attempt of the
// owner's client.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace kb::crowd {


namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// 127.3.0.1 and on, 250 to a /24.
inline std::string crowd_address(int i) {
  return "127." + std::to_string(3 + i / 62'500) + "." + std::to_string(i / 250 % 250) + "." +
         std::to_string(i % 250 + 1);
}

// The kernel's count of connections dropped because a listen queue was full.
inline long listen_overflows() {
  std::ifstream netstat("/proc/net/netstat");
  std::string names, values;
  while (std::getline(netstat, names) && std::getline(netstat, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value) {
      if (name == "ListenOverflows") return std::atol(value.c_str());
    }
  }
  return -1;
}

enum class Kind { idle, guess };

// Connections from `addresses` addresses, `per_address` each, on a thread of
// their own; each one that ends is opened again at once. An idle member only
// connects; a guessing one opens the WebSocket and sends a wrong "AUTH".
class Crowd {
 public:
  Crowd(std::uint16_t port, Kind kind, int addresses, int per_address)
      : server_(asio::ip::make_address("127.0.0.1"), port), kind_(kind) {
    for (int a = 0; a < addresses; ++a) {
      for (int i = 0; i < per_address; ++i) start(crowd_address(a));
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
  long guesses() const { return guesses_; }

 private:
  void start(const std::string& from) {
    asio::co_spawn(ioc_, member(from), asio::detached);
  }

  asio::awaitable<void> member(std::string from) {
    while (!stop_) {
      boost::system::error_code ec;
      websocket::stream<tcp::socket> ws(ioc_);
      auto& s = ws.next_layer();
      s.open(tcp::v4(), ec);
      s.bind({asio::ip::make_address(from), 0}, ec);
      co_await s.async_connect(server_, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        // Out of ports or refused by the kernel: try again a moment later.
        asio::steady_timer t(ioc_, std::chrono::milliseconds(10));
        co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      if (kind_ == Kind::guess) {
        co_await ws.async_handshake("127.0.0.1", "/", asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) {
          const std::string auth = R"({"type": "AUTH", "secret": "00000000"})";
          co_await ws.async_write(asio::buffer(auth), asio::redirect_error(asio::use_awaitable, ec));
          beast::flat_buffer buffer;
          while (!ec) co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
          ++guesses_;
        }
      } else {
        char byte = 0;
        co_await s.async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ec));
      }
      ++reconnects_;
    }
  }

  asio::io_context ioc_;
  tcp::endpoint server_;
  Kind kind_;
  std::atomic<bool> stop_{false};
  std::atomic<long> reconnects_{0};
  std::atomic<long> guesses_{0};
  std::thread thread_;
};

struct Attempt {
  double total_ms = -1;    // connect to "SUCCESS"; negative when it failed or ran out of time
  double connect_ms = -1;  // the TCP connect alone
};

// One attempt of the owner: connect, handshake, "AUTH", the reply, with
// `rtt` waited before each of its sends: the handshake's last packet and the
// request travel together, the 101 and the "AUTH" too.
inline Attempt owner_attempt(std::uint16_t port, const std::string& secret, std::chrono::milliseconds rtt,
                             std::chrono::seconds limit, const std::string& from = "127.0.0.5") {
  asio::io_context ioc;
  Attempt result;
  const auto start = Clock::now();
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        websocket::stream<tcp::socket> ws(ioc);
        auto& s = ws.next_layer();
        s.open(tcp::v4());
        s.bind({asio::ip::make_address(from), 0});
        co_await s.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
        result.connect_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        asio::steady_timer delay(ioc);
        if (rtt.count() > 0) {
          delay.expires_after(rtt);
          co_await delay.async_wait(asio::use_awaitable);
        }
        co_await ws.async_handshake("127.0.0.1:" + std::to_string(port), "/", asio::use_awaitable);
        if (rtt.count() > 0) {
          delay.expires_after(rtt);
          co_await delay.async_wait(asio::use_awaitable);
        }
        const std::string auth = R"({"type": "AUTH", "secret": ")" + secret + "\"}";
        co_await ws.async_write(asio::buffer(auth), asio::use_awaitable);
        beast::flat_buffer buffer;
        co_await ws.async_read(buffer, asio::use_awaitable);
        if (beast::buffers_to_string(buffer.data()).find("SUCCESS") != std::string::npos) {
          result.total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
        co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
      },
      [](std::exception_ptr) {});
  ioc.run_for(limit);
  return result;
}

}  // namespace kb::crowd
