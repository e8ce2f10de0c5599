#include "service/pairing_code.h"

#include "seal/seal.h"

namespace kb {

namespace {
// Ten characters of a 32-letter alphabet (no l, o, 0 or 1, which look alike): 50 bits.
std::string new_code() {
  static constexpr char alphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
  std::string code;
  for (const auto b : seal::random_bytes(10)) code.push_back(alphabet[b & 31]);
  return code;
}
}  // namespace

PairingCode::PairingCode(std::function<void()> changed, Clock::duration lifetime)
    : changed_(std::move(changed)), lifetime_(lifetime) {
  renew(Clock::now());
}

void PairingCode::renew(Clock::time_point now) {
  code_ = new_code();
  expires_ = now + lifetime_;
}

std::string PairingCode::current(Clock::time_point now) {
  bool renewed = false;
  std::string code;
  {
    std::lock_guard g(lock_);
    if (now >= expires_) {
      renew(now);
      renewed = true;
    }
    code = code_;
  }
  if (renewed && changed_) changed_();
  return code;
}

PairingCode::Clock::time_point PairingCode::expires_at() const {
  std::lock_guard g(lock_);
  return expires_;
}

std::optional<std::string> PairingCode::usable(Clock::time_point now) const {
  std::lock_guard g(lock_);
  if (now >= expires_) return std::nullopt;
  return code_;
}

bool PairingCode::spend(const std::string& code, Clock::time_point now) {
  {
    std::lock_guard g(lock_);
    if (now >= expires_ || code != code_) return false;
    renew(now);
  }
  if (changed_) changed_();
  return true;
}

}  // namespace kb
