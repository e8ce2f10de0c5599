#pragma once

// The WebSocket side of the benchmark: every scenario that talks to the
// server. All traffic goes to 127.0.0.1.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kb::bench {

struct Target {
  std::uint16_t port = 0;
  // A bridge is authenticated with this secret; an echo server is sent one
  // message instead.
  bool echo = false;
  std::string secret;
};

struct Latency {
  double p50_us = 0;
  double p99_us = 0;
  std::size_t samples = 0;
  std::size_t refused = 0;  // replies that held `refusal` instead
};

struct Rate {
  double per_second = 0;
  std::size_t count = 0;
  std::size_t failures = 0;
};

// Connect, WebSocket handshake, AUTH and its reply (echo: one echoed
// message), closing handshake; `concurrency` loops of that on `threads`
// client threads for `duration`.
Rate connection_rate(const Target& target, int concurrency, int threads, std::chrono::milliseconds duration);

// Sequential round trips of `message` over one connection; each reply must
// contain `expect`, or `refusal` when that is not empty (counted). Throws
// on any other reply.
Latency round_trip(const Target& target, std::string_view message, std::string_view expect, int samples,
                   int warmup, std::string_view refusal = {});

// One kind of round trip for interleaved_round_trips: `message` to `target`,
// whose reply must contain `expect`.
struct Exchange {
  Target target;
  std::string message;
  std::string expect;
};

// Round trips over one connection per exchange, taken in turn (one of each,
// the first of every turn moving on by one), so that every exchange meets the
// same moments of a machine whose load drifts. Returns one Latency per
// exchange, in the order given.
std::vector<Latency> interleaved_round_trips(const std::vector<Exchange>& exchanges, int samples, int warmup);

// MOUSE_MOVE frames written back to back from one connection until
// `duration` has passed or `max_messages` went out, then a KEY_INPUT whose
// reply marks the end (echo: until every message has come back).
Rate pipelined(const Target& target, std::chrono::milliseconds duration, std::size_t max_messages);

// One authenticated connection that sends messages and reads nothing.
class Sender {
 public:
  explicit Sender(const Target& target);
  ~Sender();
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  void send(std::string_view message);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Connections opened and authenticated, then left idle until close_all().
class IdleConnections {
 public:
  IdleConnections();
  ~IdleConnections();
  IdleConnections(const IdleConnections&) = delete;
  IdleConnections& operator=(const IdleConnections&) = delete;

  // Returns how many were opened.
  std::size_t open(const Target& target, std::size_t count);
  void close_all();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The messages the scenarios send.
std::string auth_message(std::string_view secret);
inline constexpr std::string_view NOT_JSON = "this is not JSON";
inline constexpr std::string_view INVALID_JSON_REPLY = "Invalid JSON format";
inline constexpr std::string_view EMPTY_KEY_PRESS = R"({"type": "KEY_INPUT", "action": "press", "key": ""})";
inline constexpr std::string_view KEY_INPUT_REPLY = "KEY_INPUT_RESPONSE";
inline constexpr std::string_view ERROR_REPLY = R"("type": "ERROR")";
std::string key_press(std::string_view key);
inline constexpr std::string_view MOUSE_MOVE = R"({"type": "MOUSE_MOVE", "dx": 3, "dy": -2})";
std::string mouse_move(int dx, int dy);

}  // namespace kb::bench
