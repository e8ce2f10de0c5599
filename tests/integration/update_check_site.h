// A local HTTPS update site: a test certificate authority, a server on
// 127.0.0.1 whose certificate it signed, and a listener that never answers.
#pragma once

#include "tests/support/test_support.h"

#include <filesystem>
#include <memory>
#include <string>

namespace kb::test {

// A certificate authority and a server certificate for 127.0.0.1 signed by it.
void make_ca_and_server(const std::filesystem::path& dir, const std::string& name);

struct Server {
  std::filesystem::path docroot;
  std::unique_ptr<ChildProcess> process;
  std::string base_url;
};

Server start_server(const std::filesystem::path& dir, const std::string& name);

// A TCP listener that completes connections (in the kernel's backlog) and
// never says a word.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace kb::test
