#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kb {

// Runs the control protocol's WebSocket server on a service thread of its own,
// with its own event loop. Reports the start or a failure through callbacks on
// that thread and can be stopped from any other thread.
class BridgeServer {
 public:
  using StartedCallback = std::function<void()>;
  using ErrorCallback = std::function<void(const std::string&)>;
  using PeerCallback = std::function<void(const std::string&)>;

  BridgeServer(std::string host, std::int64_t port, StartedCallback on_started_cb, ErrorCallback on_error_cb,
               PeerCallback on_client_connected_cb = {}, PeerCallback on_client_disconnected_cb = {});
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  const std::string host;
  const std::int64_t port;
  const StartedCallback on_started;
  const ErrorCallback on_error;
  // Read by the connection routine through the process-wide bridge_server.
  const PeerCallback on_client_connected;
  const PeerCallback on_client_disconnected;

  // Creates the loop and the service thread and returns at once.
  void start();

  // Closes the listener and the open connections, stops the loop and waits at
  // most 1 s for the thread; an overrunning thread finishes on its own. Then
  // forgets loop, server and thread. Never throws.
  void stop() noexcept;

  // What the instance holds right now.
  bool has_loop() const;
  bool has_server() const;
  bool has_thread() const;
  // The port the server listens on once started (0 before); differs from
  // `port` when that was 0.
  std::uint16_t listening_port() const;

 private:
  struct Run;
  static void run_loop(std::shared_ptr<Run> run);

  mutable std::mutex lock_;
  std::shared_ptr<Run> run_;  // the loop, server and thread of the current start
};

}  // namespace kb
