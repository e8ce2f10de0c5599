#pragma once

// Helpers shared by the tests: temporary folders, child processes started by
// PID, ports held for a test, the port a started program listens on, and a
// small WebSocket client.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kb::test {

using namespace std::chrono_literals;

// A fresh folder under /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view content);

void sleep_short();  // 10 ms

// Polls `condition` until it holds or the time runs out. The default deadlines
// here are for a loaded machine: a check that passes returns at once.
template <class F>
bool eventually(F condition, std::chrono::milliseconds timeout = 20s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    sleep_short();
  }
  return condition();
}

// A program started with posix_spawn; its standard output and error go to
// files in a private folder. Killed (by its PID) on destruction if still running.
class ChildProcess {
 public:
  // Every member has a default, so a designated initializer may leave any out.
  struct Options {
    std::vector<std::string> argv = {};
    std::filesystem::path cwd = {};
    // "NAME=value" sets a variable, "NAME" alone removes it.
    std::vector<std::string> env = {};
    bool clear_env = false;  // start from an empty environment
  };
  explicit ChildProcess(Options options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void send_signal(int sig);
  // The exit status (128 + signal for a signal), or nullopt if still running.
  std::optional<int> wait(std::chrono::milliseconds timeout = 30s);
  bool running();
  std::string out() const;
  std::string err() const;
  bool wait_for_output(std::string_view needle, std::chrono::milliseconds timeout = 30s) const;

 private:
  TempDir io_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A TCP port held for the test on every IPv4 interface, for code that must be
// given a port number up front (the window's port field). A socket bound to
// it with address reuse, never listening, stays open while this lives: the
// kernel gives the port to no other bind(0) and to no outgoing connection,
// while the bridge, which binds with address reuse too, can listen on it.
// Code that accepts port 0 should get 0 and report its real port instead.
class PortReservation {
 public:
  PortReservation();                              // a port the system picks
  explicit PortReservation(std::uint16_t port);   // that port; throws if taken
  ~PortReservation();
  PortReservation(const PortReservation&) = delete;
  PortReservation& operator=(const PortReservation&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The TCP port a process listens on (IPv4 or IPv6), found by matching the
// socket inodes in /proc/PID/fd against the listening entries of the
// process's own /proc/PID/net/tcp and tcp6; 0 while it listens on none.
std::uint16_t listening_port(pid_t pid);

// Waits until `process` listens and returns that port; 0 when it ended
// first or the time ran out (the deadline is for a loaded machine).
std::uint16_t wait_for_listening_port(ChildProcess& process, std::chrono::milliseconds timeout = 30s);

// The headless bridge binary under test, in a temporary working directory
// with APPDATA pointing into it.
class HeadlessBridge {
 public:
  struct Options {
    std::vector<std::string> extra_env = {};
    std::optional<std::string> secret = {};  // written to secret.txt before start
    std::string port_argument = "0";    // 0: the system picks the port
  };
  HeadlessBridge() : HeadlessBridge(Options{}) {}
  explicit HeadlessBridge(Options options);

  // The port it actually listens on (the banner says what it was given); 0
  // when the process ended before it listened.
  std::uint16_t port() const { return port_; }
  const TempDir& dir() const { return dir_; }
  std::string secret() const;
  std::string log() const;  // the log file
  std::string all_log_files() const;  // the log file and those rotated before it, oldest first
  ChildProcess& process() { return *process_; }

 private:
  TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

struct CloseInfo {
  int code = 0;
  std::string reason;
};

// A blocking WebSocket client over 127.0.0.1 (Beast).
class WsClient {
 public:
  // `from` is the loopback address the client connects from (127.0.0.0/8).
  explicit WsClient(std::uint16_t port, std::string_view path = "/", std::string_view from = "");
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  void send(std::string_view text);
  void send_binary(std::string_view bytes);
  // The next message, or nullopt once the connection has closed (see
  // close_info). Throws on a time-out.
  std::optional<std::string> recv(std::chrono::milliseconds timeout = 20s);
  // The close frame the server sent, once closed; code 1006 when none came.
  std::optional<CloseInfo> close_info() const { return close_; }
  void close(int code = 1000);
  // Sends AUTH with the secret and returns the reply.
  std::string auth(std::string_view secret);
  std::uint16_t local_port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::optional<CloseInfo> close_;
  std::uint16_t local_port_ = 0;
};

}  // namespace kb::test
