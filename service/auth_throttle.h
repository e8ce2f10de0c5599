#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace kb {

// Paces "AUTH" evaluations from addresses that keep failing, so the PIN cannot
// be guessed at network speed. An address with fewer than `free_failures`
// recent failures is never slowed; past that it gets one evaluation per
// `address_interval`, shared by all its connections, and all such addresses
// together get at most `throttled_per_second`. A success forgets the address.
class AuthThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  struct Settings {
    std::size_t free_failures = 5;
    Clock::duration failure_window = std::chrono::minutes(10);
    Clock::duration address_interval = std::chrono::seconds(2);
    unsigned throttled_per_second = 10;
    std::size_t max_addresses = 4096;
  };

  AuthThrottle() : AuthThrottle(Settings{}) {}
  explicit AuthThrottle(Settings settings) : settings_(settings) {}

  // When the next "AUTH" from `ip` may be evaluated: `now`, or a later moment
  // that is reserved for it.
  Clock::time_point reserve(const std::string& ip, Clock::time_point now);
  void record_failure(const std::string& ip, Clock::time_point now);
  void record_success(const std::string& ip);

  std::size_t tracked() const { return entries_.size(); }

 private:
  struct Entry {
    Clock::time_point failures[8];  // the most recent, oldest first; size `count`
    std::size_t count = 0;
    Clock::time_point last_evaluation{};
  };
  bool throttled(const Entry& e, Clock::time_point now) const;
  void expire(Clock::time_point now);

  Settings settings_;
  std::unordered_map<std::string, Entry> entries_;
  Clock::time_point global_next_{};
};

}  // namespace kb
