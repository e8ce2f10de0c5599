#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace kb {

class BridgeServer;
class PairedDevices;
class PairingCode;

// What the threads of the bridge share: the shared secret, the admin password
// and the running server whose connection observers hear of admitted peers.
// One object, made at start-up and handed to whatever needs it. Every read and
// write takes its one lock; readers get copies and hold no lock while they use
// them (the observers are called after the lock is let go).
class BridgeState {
 public:
  std::string shared_secret() const;
  void set_shared_secret(std::string secret);

  std::string admin_password() const;
  void set_admin_password(std::string password);

  // The secret a client must present: the admin password when not empty,
  // otherwise the shared secret, read together.
  std::string effective_secret() const;

  // The browser pages paired with this bridge, or none (then nothing pairs).
  std::shared_ptr<PairedDevices> paired_devices() const;
  void set_paired_devices(std::shared_ptr<PairedDevices> devices);

  // The one-time code of the browser QR, or none (then no code signs in).
  std::shared_ptr<PairingCode> pairing_code() const;
  void set_pairing_code(std::shared_ptr<PairingCode> code);

  // The window's running server, or none (always none in headless mode, so
  // that no connection events are reported there).
  std::shared_ptr<BridgeServer> bridge_server() const;
  void set_bridge_server(std::shared_ptr<BridgeServer> server);

  // The connection observers of the server referred to at this moment, if
  // there is one and it has them; otherwise nothing happens.
  void client_connected(const std::string& ip) const;
  void client_disconnected(const std::string& ip) const;

 private:
  mutable std::mutex lock_;
  std::string shared_secret_;
  std::string admin_password_;
  std::shared_ptr<BridgeServer> bridge_server_;
  std::shared_ptr<PairedDevices> paired_devices_;
  std::shared_ptr<PairingCode> pairing_code_;
};

}  // namespace kb
