#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <utility>

namespace kb {

// What a server tells whoever runs it about admitted peers, on its loop's
// thread. A server given none reports nothing (headless mode).
class ConnectionEvents {
 public:
  // The peer at `ip` authenticated; its acceptance reply is out.
  virtual void client_connected(const std::string& ip) = 0;
  // A peer that authenticated has gone; at most once for each connection.
  virtual void client_disconnected(const std::string& ip) = 0;

 protected:
  ~ConnectionEvents() = default;
};

// Events handed to two callbacks (either may be empty) until forget() is
// called; from then on nothing is reported, whatever the connections still
// do. The callbacks are set once; forget() may be called from any thread.
class ConnectionObservers final : public ConnectionEvents {
 public:
  using PeerCallback = std::function<void(const std::string&)>;

  ConnectionObservers(PeerCallback connected, PeerCallback disconnected)
      : connected_(std::move(connected)), disconnected_(std::move(disconnected)) {}

  void client_connected(const std::string& ip) override { call(connected_, ip); }
  void client_disconnected(const std::string& ip) override { call(disconnected_, ip); }

  void forget() noexcept { forgotten_.store(true); }
  bool forgotten() const noexcept { return forgotten_.load(); }

 private:
  void call(const PeerCallback& callback, const std::string& ip) const {
    if (callback && !forgotten()) callback(ip);
  }

  const PeerCallback connected_;
  const PeerCallback disconnected_;
  std::atomic<bool> forgotten_ = false;
};

}  // namespace kb
