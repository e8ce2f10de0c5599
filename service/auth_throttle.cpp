#include "service/auth_throttle.h"

#include <algorithm>

namespace kb {

bool AuthThrottle::throttled(const Entry& e, Clock::time_point now) const {
  const std::size_t limit = std::min<std::size_t>(settings_.free_failures, std::size(e.failures));
  return e.count >= limit && now - e.failures[e.count - limit] <= settings_.failure_window;
}

AuthThrottle::Clock::time_point AuthThrottle::reserve(const std::string& ip, Clock::time_point now) {
  const auto it = entries_.find(ip);
  if (it == entries_.end()) return now;
  Entry& e = it->second;
  if (e.count == 0 || now - e.failures[e.count - 1] > settings_.failure_window) {
    entries_.erase(it);  // no failure for a whole window: forgotten
    return now;
  }
  if (!throttled(e, now)) {
    e.last_evaluation = now;
    return now;
  }
  const auto global_step = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                           std::max(1u, settings_.throttled_per_second);
  const auto slot = std::max({now, e.last_evaluation + settings_.address_interval, global_next_});
  e.last_evaluation = slot;
  global_next_ = slot + global_step;
  return slot;
}

void AuthThrottle::record_failure(const std::string& ip, Clock::time_point now) {
  auto it = entries_.find(ip);
  if (it == entries_.end()) {
    if (entries_.size() >= settings_.max_addresses) expire(now);
    it = entries_.emplace(ip, Entry{}).first;
    it->second.last_evaluation = now;
  }
  Entry& e = it->second;
  if (e.count == std::size(e.failures)) {
    std::move(e.failures + 1, e.failures + e.count, e.failures);
    --e.count;
  }
  e.failures[e.count++] = now;
}

void AuthThrottle::record_success(const std::string& ip) { entries_.erase(ip); }

void AuthThrottle::expire(Clock::time_point now) {
  // Addresses without a failure in the window are forgotten first; if the
  // table is still full, the one whose last failure is oldest goes.
  std::erase_if(entries_, [&](const auto& kv) {
    const Entry& e = kv.second;
    return e.count == 0 || now - e.failures[e.count - 1] > settings_.failure_window;
  });
  if (entries_.size() < settings_.max_addresses) return;
  const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
    return a.second.failures[a.second.count - 1] < b.second.failures[b.second.count - 1];
  });
  entries_.erase(oldest);
}

}  // namespace kb
