// The desktop's one place that touches the bridge state and BridgeServer.
#include "desktop/core/bridge_backend.h"

#include "service/bridge_server.h"
#include "service/bridge_state.h"
#include "service/constants.h"
#include "service/credentials.h"
#include "service/logging.h"
#include "service/paired_devices.h"
#include "service/resources.h"

#include <exception>
#include <utility>

namespace kb::desktop {
namespace {

class ServiceBackend final : public BridgeBackend {
 public:
  explicit ServiceBackend(std::shared_ptr<BridgeState> state) : state_(std::move(state)) {}

  std::string load_or_generate_secret() override {
    std::string secret = kb::load_or_generate_secret();
    state_->set_shared_secret(secret);
    // Read with the secret, once per start: the browsers paired before.
    state_->set_paired_devices(std::make_shared<PairedDevices>(data_folder() / PairedDevices::FILE_NAME));
    return secret;
  }
  std::string shared_secret() const override { return state_->shared_secret(); }
  void set_shared_secret(const std::string& secret) override { state_->set_shared_secret(secret); }
  std::string generate_secret() override { return kb::generate_secret(); }
  void save_secret(const std::string& secret) override { kb::save_secret(secret); }
  void set_admin_password(const std::string& password) override { state_->set_admin_password(password); }

  std::string local_ip() override {
    try {
      return get_local_ip();
    } catch (const std::exception& e) {
      log::error(std::string("Could not find the local IP address: ") + e.what());
      return "127.0.0.1";
    }
  }

  void start_server(std::int64_t port, ServerCallbacks callbacks) override {
    auto server = std::make_shared<BridgeServer>(state_, std::string(HOST), port, std::move(callbacks.started),
                                                 std::move(callbacks.error), std::move(callbacks.connected),
                                                 std::move(callbacks.disconnected));
    state_->set_bridge_server(server);
    server->start();
  }

  bool has_server() const override { return state_->bridge_server() != nullptr; }

  void stop_server() override {
    if (auto server = state_->bridge_server()) {
      server->stop();
      state_->set_bridge_server(nullptr);
    }
  }

 private:
  std::shared_ptr<BridgeState> state_;
};

}  // namespace

std::unique_ptr<BridgeBackend> make_bridge_backend(std::shared_ptr<BridgeState> state) {
  return std::make_unique<ServiceBackend>(std::move(state));
}

}  // namespace kb::desktop
