#include "service/auth_throttle.h"

#include <algorithm>

namespace kb {

AuthThrottle::AuthThrottle(Settings settings)
    : settings_(settings),
      step_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
            std::max(1u, settings.evaluations_per_second)) {
  settings_.burst = std::max(1u, settings_.burst);
}

bool AuthThrottle::throttled(const Entry& e, Clock::time_point now) const {
  const std::size_t limit = std::min<std::size_t>(settings_.free_failures, std::size(e.failures));
  if (limit == 0) return true;
  return e.count >= limit && now - e.failures[e.count - limit] <= settings_.failure_window;
}

bool AuthThrottle::stale(const Entry& e, Clock::time_point now) const {
  return e.count == 0 || now - e.failures[e.count - 1] > settings_.failure_window;
}

void AuthThrottle::sweep(Clock::time_point now) {
  if (last_sweep_ != Clock::time_point{} && now - last_sweep_ < std::chrono::seconds(1)) return;
  last_sweep_ = now;
  std::erase_if(entries_, [&](const auto& kv) { return stale(kv.second, now); });
}

AuthThrottle::Clock::time_point AuthThrottle::try_acquire(const std::string& ip, Clock::time_point now) {
  // The address's own pacing, if it has one.
  Clock::time_point* last = nullptr;
  bool failing = false;  // a failure in the window, or no room to tell
  auto it = entries_.find(ip);
  if (it != entries_.end() && stale(it->second, now)) {
    entries_.erase(it);  // no failure for a whole window: forgotten
    it = entries_.end();
  }
  if (it != entries_.end()) {
    failing = true;
    if (throttled(it->second, now)) last = &it->second.last_evaluation;
  } else if (entries_.size() >= settings_.max_addresses) {
    sweep(now);
    if (entries_.size() >= settings_.max_addresses) {
      failing = true;
      last = &overflow_last_;  // fail closed
    }
  }
  Clock::time_point due = now;
  if (last != nullptr && *last != Clock::time_point{}) due = std::max(due, *last + settings_.address_interval);

  // The shared rate.
  const Clock::time_point schedule = std::max(schedule_, now);
  const unsigned burst = failing ? settings_.burst - std::min(settings_.reserved_for_clean, settings_.burst - 1)
                                 : settings_.burst;
  const Clock::duration ahead_limit = step_ * (burst - 1);
  if (schedule - now > ahead_limit) due = std::max(due, schedule - ahead_limit);

  if (due > now) return due;
  schedule_ = schedule + step_;
  if (last != nullptr) *last = now;
  return now;
}

void AuthThrottle::record_failure(const std::string& ip, Clock::time_point now) {
  auto it = entries_.find(ip);
  if (it == entries_.end()) {
    if (entries_.size() >= settings_.max_addresses) sweep(now);
    // A full table keeps what it has; the address stays under the shared
    // pacing of untracked addresses for as long as the table is full.
    if (entries_.size() >= settings_.max_addresses) return;
    it = entries_.emplace(ip, Entry{}).first;
  }
  Entry& e = it->second;
  if (e.count == std::size(e.failures)) {
    std::move(e.failures + 1, e.failures + e.count, e.failures);
    --e.count;
  }
  e.failures[e.count++] = now;
  if (e.last_evaluation == Clock::time_point{} || throttled(e, now)) e.last_evaluation = now;
}

void AuthThrottle::record_success(const std::string& ip) {
  entries_.erase(ip);
  // The shared rate bounds wrong guesses: a right secret gives its turn back,
  // so clients that know the secret are never paced while nobody guesses.
  schedule_ -= step_;
}

}  // namespace kb
