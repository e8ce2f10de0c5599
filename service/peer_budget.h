#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kb {

// How many records one peer address may cause: a burst, then a steady rate,
// with a cap on all addresses together. Records beyond it are counted instead
// of written, and the count is written as one record once the address may log
// again.
class PeerBudget {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    double burst = 100;
    double per_second = 10;
    double total_burst = 1000;
    double total_per_second = 100;
    std::size_t max_addresses = 4096;  // beyond, new addresses share one budget
  };
  PeerBudget() : PeerBudget(Limits{}) {}
  explicit PeerBudget(Limits limits);

  // True when a record about `ip` may be written now; otherwise the record is
  // counted as held back. `held` receives the count held back so far, when
  // this record is the first to be admitted after some were (0 otherwise).
  bool admit(std::string_view ip, Clock::time_point now, std::uint64_t& held);

  // The addresses that had records held back and may log again, with their
  // counts, which start again at 0. Forgets addresses whose budget is full.
  std::vector<std::pair<std::string, std::uint64_t>> take_held(Clock::time_point now);

  bool has_held() const { return held_total_ > 0; }
  std::size_t tracked() const { return buckets_.size(); }

  // The name under which addresses beyond max_addresses are counted.
  static constexpr std::string_view OTHERS = "other addresses";

 private:
  struct Bucket {
    double tokens;
    Clock::time_point at;
    std::uint64_t held = 0;
  };
  void refill(Bucket& b, double burst, double rate, Clock::time_point now) const;

  Limits limits_;
  std::map<std::string, Bucket, std::less<>> buckets_;
  Bucket total_;
  std::uint64_t held_total_ = 0;
};

}  // namespace kb
