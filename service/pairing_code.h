#pragma once

// The one-time code the browser QR carries instead of the PIN: it signs one
// page in through the sealed exchange, once, within a few minutes; the page
// then pairs, and what the phone's browser kept of the link is worthless. A
// new code follows when one is used or expires, and whoever shows it is told.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace kb {

class PairingCode {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration LIFETIME = std::chrono::minutes(5);

  // `changed` runs (on the thread that used the code, or the one that asked
  // for it after it expired) whenever the code in force is replaced.
  explicit PairingCode(std::function<void()> changed = {}, Clock::duration lifetime = LIFETIME);

  // The code to show now: a new one once the last was used or has expired.
  std::string current(Clock::time_point now = Clock::now());
  // When the code in force expires.
  Clock::time_point expires_at() const;
  // The code a sign-in may use now, or none (then nothing signs in by code).
  std::optional<std::string> usable(Clock::time_point now = Clock::now()) const;
  // Spends `code` for a sign-in: true when it was the code in force and
  // still usable; a new code then replaces it.
  bool spend(const std::string& code, Clock::time_point now = Clock::now());

 private:
  void renew(Clock::time_point now);

  std::function<void()> changed_;
  Clock::duration lifetime_;
  mutable std::mutex lock_;
  std::string code_;
  Clock::time_point expires_{};
};

}  // namespace kb
