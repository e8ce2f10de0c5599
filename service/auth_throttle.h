#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace kb {

// Paces "AUTH" evaluations so the PIN cannot be guessed at network speed.
//
// - All addresses together: at most `evaluations_per_second`, with a burst of
//   at most `burst` at once, free guesses included, however many addresses
//   take part.
// - One address: its first `free_failures` failures within `failure_window`
//   are only subject to the shared rate; after that it gets one evaluation
//   per `address_interval`, shared by all its connections.
// - Addresses without a failure in the window come first: failing addresses
//   together may run at most `burst - reserved_for_clean` evaluations ahead
//   of the shared rate, so the rest of the burst is always there for a first
//   try from a clean address (the owner's phone), however many guessers
//   wait. The shared rate still bounds everything.
// - At most `max_addresses` failing addresses are remembered. When the table
//   is full of addresses with recent failures, every address it cannot track
//   is treated as one throttled address: nobody gets fresh free guesses by
//   pushing others out of the table.
//
// Nothing is reserved: a caller that is told to wait asks again at the moment
// it was given, so a connection that goes away meanwhile holds back nobody.
// A success forgets the address and gives its turn at the shared rate back.
class AuthThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  struct Settings {
    std::size_t free_failures = 5;
    Clock::duration failure_window = std::chrono::minutes(10);
    Clock::duration address_interval = std::chrono::seconds(2);
    unsigned evaluations_per_second = 10;
    unsigned burst = 10;
    unsigned reserved_for_clean = 5;
    std::size_t max_addresses = 4096;
  };

  AuthThrottle() : AuthThrottle(Settings{}) {}
  explicit AuthThrottle(Settings settings);

  // Asks to evaluate an "AUTH" from `ip` at `now`. Returns `now` when it may
  // be evaluated at once (the turn is taken: evaluate, then record the
  // outcome), or the earliest later moment at which to ask again.
  Clock::time_point try_acquire(const std::string& ip, Clock::time_point now);
  void record_failure(const std::string& ip, Clock::time_point now);
  // Only after a turn was taken with try_acquire.
  void record_success(const std::string& ip);

  std::size_t tracked() const { return entries_.size(); }

 private:
  struct Entry {
    Clock::time_point failures[8];  // the most recent, oldest first; size `count`
    std::size_t count = 0;
    Clock::time_point last_evaluation{};
  };
  bool throttled(const Entry& e, Clock::time_point now) const;
  bool stale(const Entry& e, Clock::time_point now) const;
  // Forgets addresses without a failure in the window; at most once a second.
  void sweep(Clock::time_point now);

  Settings settings_;
  Clock::duration step_;  // between two evaluations at the shared rate
  std::unordered_map<std::string, Entry> entries_;
  // The shared rate as a virtual schedule: an evaluation may start when this
  // is at most `burst - 1` steps ahead of now; each one moves it a step on.
  Clock::time_point schedule_{};
  // The one pacing that every untracked address shares while the table is full.
  Clock::time_point overflow_last_{};
  Clock::time_point last_sweep_{};
};

}  // namespace kb
