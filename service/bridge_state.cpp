#include "service/bridge_state.h"

#include <mutex>
#include <utility>

namespace kb::state {
namespace {

struct State {
  std::mutex lock;
  std::string shared_secret;
  std::string admin_password;
  std::shared_ptr<BridgeServer> bridge_server;
};

State& s() {
  static State instance;
  return instance;
}

}  // namespace

std::string shared_secret() {
  std::lock_guard g(s().lock);
  return s().shared_secret;
}

void set_shared_secret(std::string secret) {
  std::lock_guard g(s().lock);
  s().shared_secret = std::move(secret);
}

std::string admin_password() {
  std::lock_guard g(s().lock);
  return s().admin_password;
}

void set_admin_password(std::string password) {
  std::lock_guard g(s().lock);
  s().admin_password = std::move(password);
}

std::shared_ptr<BridgeServer> bridge_server() {
  std::lock_guard g(s().lock);
  return s().bridge_server;
}

void set_bridge_server(std::shared_ptr<BridgeServer> server) {
  std::shared_ptr<BridgeServer> old;
  {
    std::lock_guard g(s().lock);
    old = std::exchange(s().bridge_server, std::move(server));
  }
  // `old` may be the last reference; it is released here, outside the lock.
}

std::string effective_secret() {
  std::lock_guard g(s().lock);
  return s().admin_password.empty() ? s().shared_secret : s().admin_password;
}

void reset() {
  set_shared_secret({});
  set_admin_password({});
  set_bridge_server(nullptr);
}

}  // namespace kb::state
