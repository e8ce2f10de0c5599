#pragma once

#include <mutex>
#include <string>

namespace kb {

// What the threads of the bridge share: the shared secret and the admin
// password. One object, made at start-up and handed to whatever needs it.
// Every read and write takes its one lock; readers get copies and hold no
// lock while they use them. (Admitted peers are reported through the
// ConnectionEvents a server is given, not through the state.)
class BridgeState {
 public:
  std::string shared_secret() const;
  void set_shared_secret(std::string secret);

  std::string admin_password() const;
  void set_admin_password(std::string password);

  // The secret a client must present: the admin password when not empty,
  // otherwise the shared secret, read together.
  std::string effective_secret() const;

 private:
  mutable std::mutex lock_;
  std::string shared_secret_;
  std::string admin_password_;
};

}  // namespace kb
