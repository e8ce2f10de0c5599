// The real headless bridge against peers that try to fill, stall or forge its
// log, with its standard output closed or never read, and its start and stop
// under signals.
#include "service/bridge_state.h"
#include "service/websocket_server.h"
#include "tests/support/test_support.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace kb::test {
namespace {

namespace asio = boost::asio;

constexpr const char* SECRET = "27182818";
const std::string OK = R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})";

std::string peer(const WsClient& c) { return "('127.0.0.1', " + std::to_string(c.local_port()) + ")"; }

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// The port a process listens on, from /proc: its sockets matched against the
// listening TCP sockets. 0 while it has none.
std::uint16_t listening_port(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream tcp(proc + "/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the header
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state == "0A" && inodes.count(inode)) return static_cast<std::uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
  }
  return 0;
}

// The bridge on a port of the system's choice, with its standard output in a
// file, in a pipe that the test reads only when it wants to, or closed.
class Bridge {
 public:
  enum class Out { file, pipe, closed, all_closed };

  explicit Bridge(Out out, bool wait_until_listening = true, bool with_secret = true) {
    if (with_secret) write_file(dir_ / "secret.txt", SECRET);
    std::vector<std::string> env_strings{"APPDATA=" + (dir_ / "appdata").string(), "KB_INPUT_BACKEND=null"};
    for (char** e = environ; *e; ++e) {
      const std::string_view kv(*e);
      if (kv.rfind("APPDATA=", 0) != 0 && kv.rfind("DISPLAY=", 0) != 0 && kv.rfind("KB_INPUT_BACKEND=", 0) != 0) {
        env_strings.emplace_back(kv);
      }
    }
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string binary = KB_BINARY, flag = "--no-gui", port = "0";
    char* argv[] = {binary.data(), flag.data(), port.data(), nullptr};

    int pipe_fds[2] = {-1, -1};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string out_file = (dir_ / "stdout").string(), err_file = (dir_ / "stderr").string();
    if (out == Out::all_closed) {
      posix_spawn_file_actions_addclose(&fa, STDIN_FILENO);
      posix_spawn_file_actions_addclose(&fa, STDERR_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (out == Out::file) {
      posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else if (out == Out::pipe) {
      if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
      posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addclose(&fa, STDOUT_FILENO);
    }
    posix_spawn_file_actions_addchdir_np(&fa, dir_.path().c_str());
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    pipe_ = pipe_fds[0];
    if (pipe_ >= 0) ::fcntl(pipe_, F_SETFL, O_NONBLOCK);
    if (rc != 0) throw std::runtime_error("cannot start the bridge");
    if (wait_until_listening && !eventually([&] { return (port_ = listening_port(pid_)) != 0; }, 10s)) {
      throw std::runtime_error("the bridge did not start listening: " + read_file(dir_ / "stderr"));
    }
  }

  ~Bridge() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    if (pipe_ >= 0) ::close(pipe_);
  }

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  const TempDir& dir() const { return dir_; }
  std::filesystem::path log_file() const { return dir_ / "appdata" / "KelvoroBridge" / "server.log"; }
  std::string log() const { return read_file(log_file()); }
  std::string out() const { return read_file(dir_ / "stdout"); }
  std::string err() const { return read_file(dir_ / "stderr"); }
  bool log_has(const std::string& needle, std::chrono::milliseconds timeout = 10s) const {
    return eventually([&] { return log().find(needle) != std::string::npos; }, timeout);
  }

  // Reads what the pipe holds now.
  std::string read_pipe() {
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = ::read(pipe_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    return text;
  }

  std::optional<int> wait(std::chrono::milliseconds timeout = 10s) {
    eventually(
        [&] {
          int st = 0;
          if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
          return status_.has_value();
        },
        timeout);
    return status_;
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int pipe_ = -1;
  std::uint16_t port_ = 0;
  std::optional<int> status_;
};

std::string last_line(const std::string& text) {
  const auto end = text.size() && text.back() == '\n' ? text.size() - 1 : text.size();
  const auto start = text.rfind('\n', end ? end - 1 : 0);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

TEST(LogHardening, AFloodOfHugeValuesAndReconnectsLeavesASmallLog) {
  Bridge bridge(Bridge::Out::file);
  const auto start = std::chrono::steady_clock::now();
  // As large as a message may be before authentication.
  const std::string huge = R"({"type": ")" + std::string((64 << 10) - 12, 'T') + R"("})";
  for (int i = 0; i < 20; ++i) {
    WsClient c(bridge.port());
    c.send(huge);
    EXPECT_FALSE(c.recv());
    EXPECT_EQ(c.close_info()->code, 4000);
  }
  for (int i = 0; i < 300; ++i) {
    WsClient c(bridge.port());
    c.send(R"({"type": "FLOOD"})");
    EXPECT_FALSE(c.recv());
  }
  // Another address is served, and its records are written.
  WsClient owner(bridge.port(), "/", "127.0.0.2");
  EXPECT_EQ(owner.auth(SECRET), OK);
  EXPECT_TRUE(bridge.log_has("successfully authenticated."));
  // What the flooding address was kept from writing is counted in one record.
  EXPECT_TRUE(bridge.log_has(" more records about 127.0.0.1 suppressed\n"));
  EXPECT_NE(bridge.log().find("[WARNING] Unauthenticated request " + std::string(256, 'T') +
                              "\u2026 [cut, 65524 bytes] from ('127.0.0.1', "),
            std::string::npos);
  // Over 1 MiB of values and 640 records would be written without the cuts and the budget. With
  // them: a burst, then 10 records and 10 counts a second, of a few hundred bytes each (a slow
  // machine takes longer and may write more).
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto bound = static_cast<std::uintmax_t>((64 << 10) + seconds * 20 * 400);
  EXPECT_LT(std::filesystem::file_size(bridge.log_file()), bound);
  EXPECT_LT(bridge.out().size(), bound);
}

TEST(LogHardening, ARemovedLogFolderIsMadeAgainAtTheNextRecord) {
  Bridge bridge(Bridge::Out::file);
  ASSERT_TRUE(bridge.log_has("Running in Headless mode."));
  std::filesystem::remove_all(bridge.log_file().parent_path());
  // The file's presence is checked at most every 50 ms of records: a client soon after may go unrecorded.
  EXPECT_TRUE(eventually([&] {
    WsClient c(bridge.port());
    EXPECT_EQ(c.auth(SECRET), OK);
    return bridge.log_has("[INFO] Client " + peer(c) + " successfully authenticated.\n", 200ms);
  }));
}

TEST(LogHardening, AConsoleNobodyReadsHoldsUpNoClient) {
  Bridge bridge(Bridge::Out::pipe);
  WsClient typist(bridge.port());
  ASSERT_EQ(typist.auth(SECRET), OK);
  // Key presses with the longest names, while nobody reads the console. (How
  // the console leaves out what it cannot hold: the log's unit tests; a
  // client's records are held to its budget, too few to fill it.)
  const std::string key(4000, 'k');
  constexpr int MESSAGES = 150;
  for (int i = 0; i < MESSAGES; ++i) {
    typist.send(R"({"type": "KEY_INPUT", "key": ")" + key + "\"}");
    ASSERT_EQ(typist.recv(), R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})") << i;
  }
  WsClient second(bridge.port());
  EXPECT_EQ(second.auth(SECRET), OK);
  EXPECT_TRUE(bridge.log_has("[INFO] Client " + peer(second) + " successfully authenticated.\n"));
  EXPECT_GE(count(bridge.log(), "[INFO] Keyboard action executed: press (key: kkkk"), std::size_t(100))
      << "the file has the records of the client's budget";
  std::string console;
  EXPECT_TRUE(eventually(
      [&] {
        console += bridge.read_pipe();
        return console.find("Keyboard action executed") != std::string::npos;
      },
      10s));
  EXPECT_NE(console.find("Pairing Code: "), std::string::npos);
}

TEST(LogHardening, ClosedStandardDescriptorsKeepTheSecretOutOfTheLog) {
  for (const auto out : {Bridge::Out::closed, Bridge::Out::all_closed}) {
    Bridge bridge(out);
    WsClient c(bridge.port());
    EXPECT_EQ(c.auth(SECRET), OK);
    ASSERT_TRUE(bridge.log_has("successfully authenticated.")) << bridge.log();
    const auto log = bridge.log();
    EXPECT_EQ(log.find(SECRET), std::string::npos) << log;
    EXPECT_EQ(log.find("Pairing Code"), std::string::npos) << log;
    EXPECT_EQ(count(log, "[INFO] Running in Headless mode."), 1u) << "each record once: " << log;
  }
}

TEST(LogHardening, TheLogFileIsOwnerOnly) {
  const mode_t old_mask = ::umask(022);
  Bridge bridge(Bridge::Out::file);
  ::umask(old_mask);
  ASSERT_TRUE(bridge.log_has("Running in Headless mode."));
  struct stat st {};
  ASSERT_EQ(::stat(bridge.log_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LogHardening, ForgedLinesAndTerminalControlsAreWrittenAsEscapes) {
  Bridge bridge(Bridge::Out::file);
  WsClient c(bridge.port());
  c.send(R"({"type": "X\n2026-12-16 10:00:00,000 [INFO] Client ('192.168.1.50', 50000) successfully authenticated.)"
         R"(\u001b]0;owned\u0007\u001b[2J\u0000"})");
  EXPECT_FALSE(c.recv());
  const std::string shown =
      "[WARNING] Unauthenticated request X\\n2026-12-16 10:00:00,000 [INFO] Client ('192.168.1.50', 50000) "
      "successfully authenticated.\\x1b]0;owned\\x07\\x1b[2J\\x00 from " + peer(c) + ". Closing connection.\n";
  ASSERT_TRUE(bridge.log_has(shown)) << bridge.log();
  ASSERT_TRUE(eventually([&] { return bridge.out().find(shown) != std::string::npos; })) << bridge.out();
  for (const auto& text : {bridge.log(), bridge.out()}) {
    EXPECT_EQ(text.find("\n2026-12-16 10:00:00,000"), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\0'), std::string::npos);
  }
}

TEST(LogHardening, ACloseFrameWithoutAStatusCodeIsRecordedAs1005) {
  Bridge bridge(Bridge::Out::file);
  WsClient c(bridge.port());
  ASSERT_EQ(c.auth(SECRET), OK);
  c.close(0);  // a close frame with no payload
  EXPECT_TRUE(bridge.log_has("[INFO] Connection closed by " + peer(c) + " (code: 1005, reason: )\n")) << bridge.log();
}

TEST(LogHardening, AnInterruptAsSoonAsALineShowsStillStopsCleanly) {
  struct Case {
    bool with_secret;    // without, the first line says a new secret was made
    const char* awaited;  // the signal follows this text at once
  };
  for (const Case c : {Case{true, "\n"}, Case{false, "\n"}, Case{true, "Pairing Code: "}}) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      Bridge bridge(Bridge::Out::file, false, c.with_secret);
      // Watched without pausing, so the signal follows the text at once.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (bridge.out().find(c.awaited) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      ::kill(bridge.pid(), SIGINT);
      EXPECT_EQ(bridge.wait(), 0) << c.awaited << attempt;
      EXPECT_TRUE(eventually([&] { return last_line(bridge.out()).ends_with("[INFO] Server stopped."); }))
          << bridge.out();
    }
  }
}

TEST(LogHardening, AnInterruptClosesEveryConnectionWith1001ThenStops) {
  for (const int sig : {SIGINT, SIGTERM}) {
    Bridge bridge(Bridge::Out::file);
    WsClient admitted(bridge.port());
    ASSERT_EQ(admitted.auth(SECRET), OK);
    WsClient waiting(bridge.port());  // handshaken, never authenticated
    ASSERT_TRUE(bridge.log_has("New connection attempt from " + peer(waiting)));
    ::kill(bridge.pid(), sig);
    for (WsClient* c : {&admitted, &waiting}) {
      EXPECT_FALSE(c->recv());
      EXPECT_EQ(c->close_info()->code, 1001) << sig;
    }
    EXPECT_EQ(bridge.wait(), 0);
    EXPECT_TRUE(last_line(bridge.log()).ends_with("[INFO] Server stopped.")) << bridge.log();
    EXPECT_TRUE(last_line(bridge.out()).ends_with("[INFO] Server stopped.")) << bridge.out();
  }
}

TEST(LogHardening, ABusyPortIsReportedWithTheSystemsOwnText) {
  asio::io_context ioc;
  asio::ip::tcp::acceptor holder(ioc, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto taken = holder.local_endpoint().port();
  kb::BridgeState state;
  kb::WebSocketServer server(ioc, state, kb::Services{});
  try {
    server.listen("127.0.0.1", taken);
    FAIL() << "listening on a taken port succeeded";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().default_error_condition(), std::errc::address_in_use);
    EXPECT_STREQ(e.code().category().name(), "system");
    EXPECT_NE(std::string(e.what()).find(std::system_category().message(EADDRINUSE)), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace kb::test
