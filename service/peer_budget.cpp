#include "service/peer_budget.h"

#include <algorithm>

namespace kb {
PeerBudget::PeerBudget(Limits limits) : limits_(limits), total_{limits.total_burst, {}, 0} {}

void PeerBudget::refill(Bucket& b, double burst, double rate, Clock::time_point now) const {
  if (b.at == Clock::time_point{}) b.at = now;
  if (now <= b.at) return;
  b.tokens = std::min(burst, b.tokens + std::chrono::duration<double>(now - b.at).count() * rate);
  b.at = now;
}

bool PeerBudget::admit(std::string_view ip, Clock::time_point now, std::uint64_t& held) {
  held = 0;
  auto it = buckets_.find(ip);
  if (it == buckets_.end()) {
    // A full table never hands out fresh budgets: the addresses it cannot
    // track share one.
    const std::string_view name = buckets_.size() >= limits_.max_addresses ? OTHERS : ip;
    it = buckets_.try_emplace(std::string(name), Bucket{limits_.burst, now, 0}).first;
  }
  Bucket& b = it->second;
  refill(b, limits_.burst, limits_.per_second, now);
  refill(total_, limits_.total_burst, limits_.total_per_second, now);
  if (b.tokens < 1 || total_.tokens < 1) {
    ++b.held;
    ++held_total_;
    return false;
  }
  b.tokens -= 1;
  total_.tokens -= 1;
  held = std::exchange(b.held, 0);
  held_total_ -= held;
  return true;
}

std::vector<std::pair<std::string, std::uint64_t>> PeerBudget::take_held(Clock::time_point now) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    Bucket& b = it->second;
    refill(b, limits_.burst, limits_.per_second, now);
    if (b.held > 0 && b.tokens >= 1) {
      out.emplace_back(it->first, b.held);
      held_total_ -= b.held;
      b.held = 0;
      b.tokens -= 1;
    }
    if (b.held == 0 && b.tokens >= limits_.burst) {
      it = buckets_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

}  // namespace kb
