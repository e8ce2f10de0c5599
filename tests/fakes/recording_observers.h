#pragma once

#include "service/bridge_server.h"
#include "service/bridge_state.h"

#include <memory>
#include <string>
#include <vector>

namespace kb::test {

// A bridge state whose server (never started) records what its connection
// observers are told: "connected 10.0.0.7", "disconnected 10.0.0.7".
class RecordingObservers {
 public:
  RecordingObservers() { state->set_bridge_server(server); }

  // The state no longer refers to the server, as after a stop from the window.
  void forget_server() { state->set_bridge_server(nullptr); }

  std::vector<std::string> calls;
  const std::shared_ptr<BridgeState> state = std::make_shared<BridgeState>();

 private:
  const std::shared_ptr<BridgeServer> server = std::make_shared<BridgeServer>(
      state, "127.0.0.1", 0, [] {}, [](const std::string&) {},
      [this](const std::string& ip) { calls.push_back("connected " + ip); },
      [this](const std::string& ip) { calls.push_back("disconnected " + ip); });
};

}  // namespace kb::test
