#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kb {
class BridgeServer;
class BridgeState;
namespace platform {
class InputFactory;
}
}

namespace kb::desktop {

// What the server reports, on its service thread.
struct ServerCallbacks {
  std::function<void()> started;
  std::function<void(const std::string& error)> error;
  std::function<void(const std::string& ip)> connected;
  std::function<void(const std::string& ip)> disconnected;
};

// The controller's one way to the service: the pairing credentials, the
// local address and the bridge server. The real one (make_bridge_backend)
// is the only code of the desktop that touches the bridge state and
// BridgeServer; tests hand in a recording one. UI thread only.
class BridgeBackend {
 public:
  virtual ~BridgeBackend() = default;

  // The secret file's PIN, or a new one saved there; becomes the shared secret.
  virtual std::string load_or_generate_secret() = 0;
  virtual std::string shared_secret() const = 0;
  virtual void set_shared_secret(const std::string& secret) = 0;
  // A new random PIN (not yet in use).
  virtual std::string generate_secret() = 0;
  // Writes the secret file; throws with a readable description.
  virtual void save_secret(const std::string& secret) = 0;
  // The admin password the next AUTH is compared with; empty for none.
  virtual void set_admin_password(const std::string& password) = 0;
  // The machine's address for display.
  virtual std::string local_ip() = 0;

  // Creates the server on HOST and `port`, keeps it and starts it; returns
  // at once, the outcome comes through `callbacks`. Throws when the service
  // thread cannot be created (the server is kept; stop_server() forgets it).
  virtual void start_server(std::int64_t port, ServerCallbacks callbacks) = 0;
  // Whether a server is kept (from start_server until stop_server).
  virtual bool has_server() const = 0;
  // Stops the kept server (waiting at most about a second) and forgets it;
  // nothing without one.
  virtual void stop_server() = 0;
};

// The real service: the bridge state and the input factory handed in, and the
// BridgeServer of the current start, which alone reports connections (until
// it is stopped). Without a factory, each server makes its own.
class ServiceBackend final : public BridgeBackend {
 public:
  ServiceBackend(std::shared_ptr<BridgeState> state, std::shared_ptr<const platform::InputFactory> input);
  ~ServiceBackend() override;

  std::string load_or_generate_secret() override;
  std::string shared_secret() const override;
  void set_shared_secret(const std::string& secret) override;
  std::string generate_secret() override;
  void save_secret(const std::string& secret) override;
  void set_admin_password(const std::string& password) override;
  std::string local_ip() override;
  void start_server(std::int64_t port, ServerCallbacks callbacks) override;
  bool has_server() const override;
  void stop_server() override;

  // The server kept now, or null.
  std::shared_ptr<BridgeServer> bridge_server() const;

 private:
  const std::shared_ptr<BridgeState> state_;
  const std::shared_ptr<const platform::InputFactory> input_;
  // Read by the exit on the tray thread too.
  mutable std::mutex lock_;
  std::shared_ptr<BridgeServer> bridge_server_;
};

std::unique_ptr<ServiceBackend> make_bridge_backend(std::shared_ptr<BridgeState> state,
                                                    std::shared_ptr<const platform::InputFactory> input = nullptr);

}  // namespace kb::desktop
