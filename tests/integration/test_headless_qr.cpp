// The headless bridge on a terminal shows the browser page's link, secret
// included, as a QR code a phone's camera reads; anywhere else it shows none,
// and the log file never holds the secret.
#include "tests/support/qr_reading.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace kb::test {
namespace {

constexpr const char* SECRET = "00417733";

// The bridge with its standard output on a pseudo-terminal or a pipe, which
// the test reads.
class Bridge {
 public:
  enum class Out { terminal, pipe };

  explicit Bridge(Out out) {
    write_file(dir_ / "secret.txt", SECRET);
    std::vector<std::string> env{"APPDATA=" + (dir_ / "appdata").string(), "KB_INPUT_BACKEND=null"};
    for (char** e = environ; *e; ++e) {
      const std::string_view kv(*e);
      if (!kv.starts_with("APPDATA=") && !kv.starts_with("DISPLAY=") && !kv.starts_with("KB_INPUT_BACKEND=")) {
        env.emplace_back(kv);
      }
    }
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string binary = KB_BINARY, flag = "--no-gui", port = "0";
    char* argv[] = {binary.data(), flag.data(), port.data(), nullptr};

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string err_file = (dir_ / "stderr").string();
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int child_end = -1;
    std::string terminal;
    if (out == Out::terminal) {
      reader_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (reader_ < 0 || ::grantpt(reader_) != 0 || ::unlockpt(reader_) != 0) throw std::runtime_error("no pty");
      terminal = ::ptsname(reader_);
      posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    } else {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
      reader_ = fds[0];
      child_end = fds[1];
      posix_spawn_file_actions_adddup2(&fa, child_end, STDOUT_FILENO);
    }
    posix_spawn_file_actions_addchdir_np(&fa, dir_.path().c_str());
    const int rc = ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (child_end >= 0) ::close(child_end);
    if (rc != 0) throw std::runtime_error("cannot start the bridge");
  }

  ~Bridge() {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
    ::close(reader_);
  }

  // What standard output showed until `needle` and the rest of its line came,
  // carriage returns (a terminal's line ends) taken out; empty when it did
  // not come in time.
  std::string output_through_line_of(const std::string& needle) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      const auto at = text.find(needle);
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return {};
      pollfd p{reader_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(reader_, buf, sizeof buf);
      if (n <= 0) return {};  // ended (a pty says EIO)
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\r') text += buf[i];
      }
    }
    return text;
  }

  std::string log() const { return read_file(dir_ / "appdata" / "KelvoroBridge" / "server.log"); }
  std::string err() const { return read_file(dir_ / "stderr"); }
  pid_t pid() const { return pid_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int reader_ = -1;
};

std::string value_after(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return {};
  const auto start = at + label.size();
  return text.substr(start, text.find('\n', start) - start);
}

// The lines that paint the QR code (they begin by setting black on white).
std::string picture_lines(const std::string& text) {
  std::string picture;
  for (std::size_t start = 0; start < text.size();) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) break;
    if (text.compare(start, 8, "\x1b[30;47m") == 0) picture += text.substr(start, end + 1 - start);
    start = end + 1;
  }
  return picture;
}

// Everything start-up shows: the output up to the record of a client that
// authenticated afterwards.
std::string start_up_output(Bridge& bridge) {
  std::uint16_t port = 0;
  if (!eventually([&] { return (port = listening_port(bridge.pid())) != 0; })) return {};
  WsClient client(port);
  if (client.auth(SECRET) != R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})") return {};
  return bridge.output_through_line_of(" successfully authenticated.");
}

TEST(HeadlessQr, OnATerminalTheOneTimeLinkShowsAsAQrCodeAndNeverReachesTheLog) {
  Bridge bridge(Bridge::Out::terminal);
  const std::string out = start_up_output(bridge);
  ASSERT_FALSE(out.empty()) << bridge.err();
  // The address without the secret is shown too, with the port really bound.
  const std::string address = value_after(out, "[INFO] Browser touchpad: ");
  ASSERT_EQ(address, "http://" + value_after(out, "[INFO] Local IP address: ") + ":" +
                         std::to_string(listening_port(bridge.pid())) + "/");
  const auto picture_at = out.find("\x1b[30;47m");
  ASSERT_NE(picture_at, std::string::npos) << out;
  EXPECT_LT(out.find("Pairing Code: "), picture_at) << "after the banner";
  // The QR carries a one-time code, never the PIN; the same link shows as text.
  const std::string link = value_after(out, "[INFO] Browser link (one-time): ");
  ASSERT_EQ(link.substr(0, address.size() + 6), address + "#code=") << out;
  const std::string code = link.substr(address.size() + 6);
  EXPECT_EQ(code.size(), 10u);
  EXPECT_EQ(zbar_decode({from_terminal(picture_lines(out))}), std::vector<std::string>{link});

  const std::string log = bridge.log();
  EXPECT_EQ(log.find(code), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] Browser touchpad: " + address + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(SECRET), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  EXPECT_EQ(log.find("\xE2\x96"), std::string::npos) << "no half-blocks in the log file";
}

TEST(HeadlessQr, ThroughAPipeNoQrCodeShows) {
  Bridge bridge(Bridge::Out::pipe);
  const std::string out = start_up_output(bridge);
  ASSERT_FALSE(out.empty()) << bridge.err();
  EXPECT_NE(out.find("Shared secret: " + std::string(SECRET)), std::string::npos) << out;
  EXPECT_NE(out.find("[INFO] Browser touchpad: "), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find("\xE2\x96"), std::string::npos) << out;
  EXPECT_EQ(bridge.log().find(SECRET), std::string::npos);
}

}  // namespace
}  // namespace kb::test
