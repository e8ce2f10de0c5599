#include "service/bridge_state.h"

#include <utility>

namespace kb {

std::string BridgeState::shared_secret() const {
  std::lock_guard g(lock_);
  return shared_secret_;
}

void BridgeState::set_shared_secret(std::string secret) {
  std::lock_guard g(lock_);
  shared_secret_ = std::move(secret);
}

std::string BridgeState::admin_password() const {
  std::lock_guard g(lock_);
  return admin_password_;
}

void BridgeState::set_admin_password(std::string password) {
  std::lock_guard g(lock_);
  admin_password_ = std::move(password);
}

std::string BridgeState::effective_secret() const {
  std::lock_guard g(lock_);
  return admin_password_.empty() ? shared_secret_ : admin_password_;
}

}  // namespace kb
