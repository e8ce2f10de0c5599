// kb-bench-sealed PORT SECRET: the browser page's sealed session beside the
// plain protocol, against one running bridge on 127.0.0.1:PORT, in turns so
// that both meet the same moments of the machine: MOUSE_MOVE throughput over
// one connection, KEY_INPUT round trips, and sign-ins per second (connect,
// handshake, "AUTH" or the exchange, close). Prints "name value" lines.
#include "seal/seal.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace kb;

// One signed-in connection, plain or sealed, with blocking calls.
class Client {
 public:
  Client(asio::io_context& io, std::uint16_t port, const std::string& secret, bool sealed) : ws_(io) {
    ws_.next_layer().connect({asio::ip::address_v4::loopback(), port});
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/");
    ws_.text(true);
    if (sealed) {
      exchange(secret);
    } else {
      ws_.write(asio::buffer(R"({"type": "AUTH", "secret": ")" + secret + "\"}"));
    }
    if (read().find("SUCCESS") == std::string::npos) throw std::runtime_error("not signed in");
  }

  void send(const std::string& text) {
    if (out_) {
      const auto frame = out_->seal(text);
      ws_.binary(true);
      ws_.write(asio::buffer(frame));
    } else {
      ws_.write(asio::buffer(text));
    }
  }
  std::string read() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.data().data());
    if (!in_) return std::string(reinterpret_cast<const char*>(bytes), buffer.size());
    auto text = in_->open({bytes, buffer.size()});
    if (!text) throw std::runtime_error("a sealed reply did not open");
    return *text;
  }
  void close() { ws_.close(websocket::close_code::normal); }

 private:
  void exchange(const std::string& secret) {
    seal::Spake2 page(seal::Spake2::Role::A, "pin:", seal::BRIDGE_IDENTITY, seal::password_scalar(secret),
                      seal::PROTOCOL_LABEL);
    ws_.write(asio::buffer(R"({"type": "SEAL_HELLO", "version": 1, "kind": "pin", "share": ")" +
                           seal::to_hex(page.message()) + "\"}"));
    const auto reply = boost::json::parse(read()).as_object();
    const auto keys = page.finish(*seal::from_hex(reply.at("share").as_string()));
    if (!keys || !seal::same_bytes(*seal::from_hex(reply.at("confirm").as_string()), keys->confirm_b)) {
      throw std::runtime_error("the bridge did not confirm");
    }
    ws_.write(asio::buffer(R"({"type": "SEAL_CONFIRM", "confirm": ")" + seal::to_hex(keys->confirm_a) + "\"}"));
    const auto traffic = seal::traffic_keys(keys->Ke);
    out_ = std::make_unique<seal::FrameSealer>(traffic.page_to_bridge);
    in_ = std::make_unique<seal::FrameSealer>(traffic.bridge_to_page);
  }

  websocket::stream<tcp::socket> ws_;
  std::unique_ptr<seal::FrameSealer> out_, in_;
};

const std::string KEY = R"({"type": "KEY_INPUT", "action": "press", "key": "a"})";

// Moves per second: `count` written back to back, then a KEY_INPUT whose
// reply says the bridge has handled them all.
double move_rate(std::uint16_t port, const std::string& secret, bool sealed, int count) {
  asio::io_context io;
  Client c(io, port, secret, sealed);
  const std::string move = R"({"type": "MOUSE_MOVE", "dx": 1, "dy": -1})";
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) c.send(move);
  c.send(KEY);
  c.read();
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  c.close();
  return count / s;
}

// KEY_INPUT round trips in microseconds, plain and sealed taken in turn.
void key_round_trips(std::uint16_t port, const std::string& secret, int samples, std::vector<double>& plain,
                     std::vector<double>& sealed) {
  asio::io_context io;
  Client p(io, port, secret, false), s(io, port, secret, true);
  for (int i = 0; i < samples + 200; ++i) {
    for (int which = 0; which < 2; ++which) {
      Client& c = ((i + which) % 2) ? s : p;
      const auto start = Clock::now();
      c.send(KEY);
      c.read();
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      if (i >= 200) (&c == &s ? sealed : plain).push_back(us);
    }
  }
  p.close();
  s.close();
}

// Sign-ins per second from `threads` clients in a loop for `seconds`.
double sign_in_rate(std::uint16_t port, const std::string& secret, bool sealed, int threads, double seconds) {
  std::atomic<long> done{0};
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      asio::io_context io;
      while (Clock::now() < until) {
        Client c(io, port, secret, sealed);
        c.close();
        ++done;
      }
    });
  }
  for (auto& w : workers) w.join();
  return done / seconds;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kb-bench-sealed PORT SECRET\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(argv[1]));
  const std::string secret = argv[2];
  try {
    std::vector<double> plain_moves, sealed_moves, plain_keys, sealed_keys, plain_auths, sealed_auths;
    for (int round = 0; round < 5; ++round) {
      const bool sealed_first = round % 2;
      for (const bool sealed : {sealed_first, !sealed_first}) {
        (sealed ? sealed_moves : plain_moves).push_back(move_rate(port, secret, sealed, 100000));
        (sealed ? sealed_auths : plain_auths).push_back(sign_in_rate(port, secret, sealed, 4, 1.0));
      }
      key_round_trips(port, secret, 2000, plain_keys, sealed_keys);
    }
    auto median = [](std::vector<double> v) { return percentile(std::move(v), 0.5); };
    std::printf("move_rate_plain %.0f\nmove_rate_sealed %.0f\n", median(plain_moves), median(sealed_moves));
    std::printf("key_p50_plain_us %.1f\nkey_p99_plain_us %.1f\n", percentile(plain_keys, 0.5), percentile(plain_keys, 0.99));
    std::printf("key_p50_sealed_us %.1f\nkey_p99_sealed_us %.1f\n", percentile(sealed_keys, 0.5),
                percentile(sealed_keys, 0.99));
    std::printf("auth_rate_plain %.0f\nauth_rate_sealed %.0f\n", median(plain_auths), median(sealed_auths));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kb-bench-sealed: %s\n", e.what());
    return 1;
  }
}
