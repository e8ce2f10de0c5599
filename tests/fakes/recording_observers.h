#pragma once

#include "service/bridge_state.h"
#include "service/connection_events.h"

#include <memory>
#include <string>
#include <vector>

namespace kb::test {

// A bridge state, and connection events that record what they are told:
// "connected 10.0.0.7", "disconnected 10.0.0.7".
class RecordingObservers {
 public:
  // The runner has let go of the events, as after a stop from the window.
  void forget_server() { events.forget(); }

  std::vector<std::string> calls;
  const std::shared_ptr<BridgeState> state = std::make_shared<BridgeState>();
  ConnectionObservers events{[this](const std::string& ip) { calls.push_back("connected " + ip); },
                             [this](const std::string& ip) { calls.push_back("disconnected " + ip); }};
};

}  // namespace kb::test
