#pragma once

#include <memory>
#include <string>

namespace kb {

class BridgeServer;

// The process-wide bridge state: SHARED_SECRET, ADMIN_PASSWORD and
// bridge_server. Every read and write takes one lock; readers get copies and
// hold no lock while they use them.
namespace state {

std::string shared_secret();
void set_shared_secret(std::string secret);

std::string admin_password();
void set_admin_password(std::string password);

std::shared_ptr<BridgeServer> bridge_server();
void set_bridge_server(std::shared_ptr<BridgeServer> server);

// The secret a client must present: ADMIN_PASSWORD when not empty, otherwise
// SHARED_SECRET, read together under the lock.
std::string effective_secret();

// Back to the start values: both texts empty, no server.
void reset();

}  // namespace state
}  // namespace kb
