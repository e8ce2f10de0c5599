#pragma once

// A bridge backend for the desktop core's tests: the credentials in memory,
// a server that only records that it was started and stopped, with the
// callbacks it was handed, so a test reports for it when it likes.

#include "desktop/core/bridge_backend.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kb::test {

class RecordingBridgeBackend final : public desktop::BridgeBackend {
 public:
  std::string load_or_generate_secret() override {
    secret = file_secret;
    return secret;
  }
  std::string shared_secret() const override { return secret; }
  void set_shared_secret(const std::string& s) override { secret = s; }
  std::string generate_secret() override { return next_secrets.empty() ? "00000000" : take_next(); }
  void save_secret(const std::string& s) override {
    if (!save_error.empty()) throw std::runtime_error(save_error);
    file_secret = s;
  }
  void set_admin_password(const std::string& p) override { admin_password = p; }
  std::string local_ip() override { return ip; }

  void start_server(std::int64_t port, desktop::ServerCallbacks cb) override {
    starts.push_back(port);
    callbacks = std::move(cb);
    running = true;
    if (!start_error.empty()) throw std::runtime_error(start_error);
  }
  bool has_server() const override { return running; }
  void stop_server() override {
    if (running) ++stops;
    running = false;
  }

  // What the tests set.
  std::string file_secret = "12345678";
  std::vector<std::string> next_secrets;
  std::string save_error;   // save_secret throws this when set
  std::string start_error;  // start_server throws this when set
  std::string ip = "192.168.1.20";

  // What the core did.
  std::string secret;
  std::optional<std::string> admin_password;
  std::vector<std::int64_t> starts;
  int stops = 0;
  bool running = false;
  desktop::ServerCallbacks callbacks;  // of the last start

 private:
  std::string take_next() {
    std::string s = next_secrets.front();
    next_secrets.erase(next_secrets.begin());
    return s;
  }
};

}  // namespace kb::test
