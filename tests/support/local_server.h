#pragma once

// The WebSocket server in the test's own process, with the limits a test
// gives, a fixture around it, and sockets from a chosen loopback source
// address (many addresses stand for many hosts on a LAN).

#include "platform/input_synthesizer.h"
#include "platform/process_launcher.h"
#include "platform/unavailable_synthesizer.h"
#include "service/bridge_state.h"
#include "service/websocket_server.h"
#include "tests/support/test_support.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace kb::test {

// The WebSocket server on a thread of its own.
class LocalServer {
 public:
  // `state` and `input` (null: one that does nothing) outlive the server.
  // Stopping waits `give_up` at most for the closing handshakes.
  LocalServer(BridgeState& state, ServerLimits limits, platform::InputSynthesizer* input = nullptr,
              std::chrono::milliseconds give_up = 10s);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Stops as the bridge does: a closing handshake on every connection, and
  // the loop ends once they have ended (or `give_up` has passed); the
  // connections that did not finish theirs are cut.
  void close();
  std::uint16_t port() const { return port_; }

 private:
  platform::NullSynthesizer null_;
  platform::InputSynthesizer* input_;
  std::unique_ptr<platform::ProcessLauncher> launcher_ = platform::make_process_launcher();
  std::chrono::milliseconds give_up_;
  boost::asio::io_context ioc_{1};
  std::unique_ptr<WebSocketServer> server_;
  std::uint16_t port_ = 0;
  bool closing_ = false;  // on the loop
  std::thread thread_;
};

// The PIN the in-process fixture pairs with.
inline constexpr const char* IN_PROCESS_PIN = "31415926";

// A log file of the test's own, and the bridge's state with IN_PROCESS_PIN.
class InProcessServer : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string log_text() const { return read_file(dir_ / "server.log"); }
  bool logged(const std::string& needle, std::chrono::milliseconds timeout = 20s) const {
    return eventually([&] { return log_text().find(needle) != std::string::npos; }, timeout);
  }
  TempDir dir_;
  BridgeState state_;
};

// Opens `s` and binds it to `from` and `port` (0: one the system picks).
void bind_source(boost::asio::ip::tcp::socket& s, const std::string& from, std::uint16_t port = 0);

// A socket from `from` (any loopback address) to 127.0.0.1:`port`; the system
// picks the source port.
std::unique_ptr<boost::asio::ip::tcp::socket> connect_from(boost::asio::io_context& ioc, const std::string& from,
                                                           std::uint16_t port);

}  // namespace kb::test
