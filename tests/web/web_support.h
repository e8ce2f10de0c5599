#pragma once

// The headless bridge as the browser page meets it: started on port 0 (or a
// given port) and found through its page-address record, plus a raw HTTP/1.1
// exchange over loopback.

#include "tests/support/test_support.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kb::test {

class PageBridge {
 public:
  struct Options {
    std::vector<std::string> env = {};  // added to the bridge's environment
    std::uint16_t port = 0;        // 0: the system picks one
    std::string secret = "24681357";
  };
  explicit PageBridge(Options options);

  std::uint16_t port() const { return port_; }
  const std::string& secret() const { return options_.secret; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::string log() const;
  ChildProcess& process() { return *process_; }
  // Stops it (SIGTERM, as Ctrl+C would); start() runs it again on the same port.
  void stop();
  void start();

 private:
  Options options_;
  TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

struct HttpReply {
  bool closed_cleanly = false;  // the server closed after its answer, no reset
  std::string raw;              // everything received
  int status = 0;
  std::string header(const std::string& name) const;  // case-insensitive; "" when absent
  std::string body() const;
};

// Connects to 127.0.0.1:port, sends `request` (possibly in parts, `pause`
// between them) and reads until the server closes or `timeout` passes.
HttpReply http_exchange(std::uint16_t port, const std::vector<std::string>& parts,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10),
                        std::chrono::milliseconds pause = std::chrono::milliseconds(0));
HttpReply http_get(std::uint16_t port, const std::string& path);

}  // namespace kb::test
