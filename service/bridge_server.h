#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kb {

class BridgeState;
class ConnectionObservers;
namespace platform {
class InputFactory;
}

// Runs the control protocol's WebSocket server on a service thread of its own,
// with its own event loop, in both modes. Reports the start or a failure
// through callbacks on that thread and can be stopped from any other thread.
class BridgeServer {
 public:
  using StartedCallback = std::function<void()>;
  using ErrorCallback = std::function<void(const std::string&)>;
  using PeerCallback = std::function<void(const std::string&)>;

  // The connections read the secrets from `state`. The instance does not keep
  // the state alive; a service thread keeps it for as long as it runs.
  BridgeServer(std::shared_ptr<BridgeState> state, std::string host, std::int64_t port, StartedCallback on_started_cb,
               ErrorCallback on_error_cb, PeerCallback on_client_connected_cb = {},
               PeerCallback on_client_disconnected_cb = {});
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  const std::string host;
  const std::int64_t port;
  const StartedCallback on_started;
  const ErrorCallback on_error;
  // Called by the connections of this instance, on the service thread, until
  // stop() returns or forget_observers() is called. With neither observer,
  // its connections report nothing (headless mode).
  const PeerCallback on_client_connected;
  const PeerCallback on_client_disconnected;

  // Whether a failure is written down (ERROR "Error in server loop: ...")
  // before on_error; headless mode reports it on standard error instead. Set
  // before start().
  bool record_failures = true;

  // Called on the service thread with the port bound, once listening, before
  // the page's address is recorded and before on_started. Set before start().
  std::function<void(std::uint16_t)> on_listening;

  // Makes the service thread's input synthesizer; kept by the thread for as
  // long as it runs. Set before start(); without one each start makes a
  // factory of its own, with no services.
  std::shared_ptr<const platform::InputFactory> input_factory;

  // Creates the loop and the service thread and returns at once. Throws
  // when the thread cannot be created or the bridge state is gone.
  void start();

  // Closes the listener and the open connections, stops the loop and waits at
  // most 1 s for the thread; an overrunning thread finishes on its own. Then
  // forgets loop, server and thread, and the observers are not called again.
  // Never throws.
  void stop() noexcept;

  // The runner has let go of the instance: whatever its connections still
  // do, the observers are not called again.
  void forget_observers() noexcept;

  // What the instance holds right now.
  bool has_loop() const;
  bool has_server() const;
  bool has_thread() const;
  // The port the server listens on once started (0 before); differs from
  // `port` when that was 0.
  std::uint16_t listening_port() const;

 private:
  struct Run;
  static void run_loop(std::shared_ptr<Run> run, std::shared_ptr<BridgeState> state);
  void stop_run() noexcept;

  const std::weak_ptr<BridgeState> state_;
  // Null without observers; shared with the service threads.
  const std::shared_ptr<ConnectionObservers> observers_;
  mutable std::mutex lock_;
  std::shared_ptr<Run> run_;  // the loop, server and thread of the current start
};

}  // namespace kb
