// The desktop's one place that touches the bridge state and BridgeServer.
#include "desktop/core/bridge_backend.h"

#include "service/bridge_server.h"
#include "service/bridge_state.h"
#include "service/constants.h"
#include "service/credentials.h"
#include "service/logging.h"

#include <exception>
#include <utility>

namespace kb::desktop {

ServiceBackend::ServiceBackend(std::shared_ptr<BridgeState> state, std::shared_ptr<const platform::InputFactory> input)
    : state_(std::move(state)), input_(std::move(input)) {}

ServiceBackend::~ServiceBackend() = default;

std::string ServiceBackend::load_or_generate_secret() {
  std::string secret = kb::load_or_generate_secret();
  state_->set_shared_secret(secret);
  return secret;
}

std::string ServiceBackend::shared_secret() const { return state_->shared_secret(); }

void ServiceBackend::set_shared_secret(const std::string& secret) { state_->set_shared_secret(secret); }

std::string ServiceBackend::generate_secret() { return kb::generate_secret(); }

void ServiceBackend::save_secret(const std::string& secret) { kb::save_secret(secret); }

void ServiceBackend::set_admin_password(const std::string& password) { state_->set_admin_password(password); }

std::string ServiceBackend::local_ip() {
  try {
    return get_local_ip();
  } catch (const std::exception& e) {
    log::error(std::string("Could not find the local IP address: ") + e.what());
    return "127.0.0.1";
  }
}

void ServiceBackend::start_server(std::int64_t port, ServerCallbacks callbacks) {
  auto server = std::make_shared<BridgeServer>(state_, std::string(HOST), port, std::move(callbacks.started),
                                               std::move(callbacks.error), std::move(callbacks.connected),
                                               std::move(callbacks.disconnected));
  server->input_factory = input_;
  {
    std::lock_guard g(lock_);
    bridge_server_ = server;
  }
  server->start();
}

bool ServiceBackend::has_server() const { return bridge_server() != nullptr; }

void ServiceBackend::stop_server() {
  if (auto server = bridge_server()) {
    server->stop();  // its connections report nothing from now on
    std::lock_guard g(lock_);
    if (bridge_server_ == server) bridge_server_ = nullptr;
  }
}

std::shared_ptr<BridgeServer> ServiceBackend::bridge_server() const {
  std::lock_guard g(lock_);
  return bridge_server_;
}

std::unique_ptr<ServiceBackend> make_bridge_backend(std::shared_ptr<BridgeState> state,
                                                    std::shared_ptr<const platform::InputFactory> input) {
  return std::make_unique<ServiceBackend>(std::move(state), std::move(input));
}

}  // namespace kb::desktop
