#include "tests/support/test_support.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

#ifndef KB_BINARY
#define KB_BINARY "kelvoro-bridge"
#endif

namespace kb::test {
namespace asio = boost::asio;

// How long a handshake, a write or a close may take before the client gives up.
constexpr std::chrono::seconds IO_DEADLINE{20};
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "kbtest-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore permissions a test may have taken away, so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& p, std::string_view content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void sleep_short() { std::this_thread::sleep_for(10ms); }

// ---- ChildProcess ----

ChildProcess::ChildProcess(Options o) {
  std::map<std::string, std::string> env;
  if (!o.clear_env) {
    for (char** e = environ; *e; ++e) {
      std::string kv(*e);
      const auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  for (const auto& kv : o.env) {
    const auto eq = kv.find('=');
    if (eq == std::string::npos) env.erase(kv);
    else env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& a : o.argv) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  const std::string out = (io_ / "stdout").string(), err = (io_ / "stderr").string();
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.cwd.c_str());
  const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
}

void ChildProcess::send_signal(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() >= end) break;
    sleep_short();
  }
  return status_;
}

bool ChildProcess::running() { return !wait(0ms).has_value(); }
std::string ChildProcess::out() const { return read_file(io_ / "stdout"); }
std::string ChildProcess::err() const { return read_file(io_ / "stderr"); }

bool ChildProcess::wait_for_output(std::string_view needle, std::chrono::milliseconds timeout) const {
  return eventually([&] { return out().find(needle) != std::string::npos; }, timeout);
}

// ---- ports ----

PortReservation::PortReservation() : PortReservation(0) {}

PortReservation::PortReservation(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd_);
    throw std::runtime_error("cannot hold port " + std::to_string(port) + ": " + why);
  }
  port_ = ntohs(address.sin_port);
}

PortReservation::~PortReservation() { ::close(fd_); }

namespace {

// The inodes of the sockets `pid` has open.
std::set<std::string> socket_inodes(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  const auto fds = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
  for (auto it = std::filesystem::directory_iterator(fds, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(it->path(), link_ec).string();
    // "socket:[12345]"
    if (!link_ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

}  // namespace

std::uint16_t listening_port(pid_t pid) {
  const auto inodes = socket_inodes(pid);
  if (inodes.empty()) return 0;
  constexpr const char* LISTEN = "0A";
  for (const char* table : {"tcp", "tcp6"}) {
    std::istringstream rows(read_file(std::filesystem::path("/proc") / std::to_string(pid) / "net" / table));
    std::string row;
    std::getline(rows, row);  // the column names
    while (std::getline(rows, row)) {
      // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
      std::istringstream fields(row);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
        continue;
      }
      if (state != LISTEN || !inodes.count(inode)) continue;
      const auto colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      return static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
    }
  }
  return 0;
}

std::uint16_t wait_for_listening_port(ChildProcess& process, std::chrono::milliseconds timeout) {
  std::uint16_t port = 0;
  eventually([&] { return (port = listening_port(process.pid())) != 0 || !process.running(); }, timeout);
  return port;
}

// ---- HeadlessBridge ----

HeadlessBridge::HeadlessBridge(Options o) {
  if (o.secret) write_file(dir_ / "secret.txt", *o.secret);
  ChildProcess::Options po;
  po.argv = {KB_BINARY, "--no-gui", o.port_argument};
  po.cwd = dir_.path();
  po.env = {"APPDATA=" + (dir_ / "appdata").string()};
  po.env.insert(po.env.end(), o.extra_env.begin(), o.extra_env.end());
  process_ = std::make_unique<ChildProcess>(po);
  port_ = wait_for_listening_port(*process_);
  if (port_ == 0 && process_->running()) throw std::runtime_error("the bridge did not start listening");
}

std::string HeadlessBridge::secret() const { return read_file(dir_ / "secret.txt"); }
std::string HeadlessBridge::log() const { return read_file(dir_ / "appdata" / "KelvoroBridge" / "server.log"); }

std::string HeadlessBridge::all_log_files() const {
  std::string text;
  for (const char* name : {"server.3.log", "server.2.log", "server.1.log", "server.log"}) {
    const auto path = dir_ / "appdata" / "KelvoroBridge" / name;
    if (std::filesystem::exists(path)) text += read_file(path);
  }
  return text;
}

// ---- WsClient ----

struct WsClient::Impl {
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
  beast::flat_buffer buffer;

  template <class Op>
  beast::error_code run(Op op, std::chrono::milliseconds timeout) {
    bool done = false;
    beast::error_code result;
    op([&](beast::error_code ec, std::size_t = 0) {
      result = ec;
      done = true;
    });
    ioc.restart();
    ioc.run_for(timeout);
    if (!done) {
      beast::get_lowest_layer(ws).socket().close();
      ioc.restart();
      ioc.run();
      throw std::runtime_error("timed out waiting for the server");
    }
    return result;
  }
};

WsClient::WsClient(std::uint16_t port, std::string_view path, std::string_view from)
    : impl_(std::make_unique<Impl>()) {
  auto& lowest = beast::get_lowest_layer(impl_->ws);
  if (!from.empty()) {
    lowest.socket().open(tcp::v4());
    lowest.socket().bind(tcp::endpoint(asio::ip::make_address(std::string(from)), 0));
  }
  lowest.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  auto ec = impl_->run([&](auto h) { impl_->ws.async_handshake("127.0.0.1", std::string(path), h); }, IO_DEADLINE);
  if (ec) throw std::runtime_error("handshake failed: " + ec.message());
  local_port_ = lowest.socket().local_endpoint().port();
}

WsClient::~WsClient() = default;

void WsClient::send(std::string_view text) {
  impl_->ws.text(true);
  auto ec = impl_->run([&](auto h) { impl_->ws.async_write(asio::buffer(text), h); }, IO_DEADLINE);
  if (ec) throw std::runtime_error("send failed: " + ec.message());
}

void WsClient::send_binary(std::string_view bytes) {
  impl_->ws.binary(true);
  auto ec = impl_->run([&](auto h) { impl_->ws.async_write(asio::buffer(bytes), h); }, IO_DEADLINE);
  if (ec) throw std::runtime_error("send failed: " + ec.message());
}

std::optional<std::string> WsClient::recv(std::chrono::milliseconds timeout) {
  if (close_) return std::nullopt;
  impl_->buffer.clear();
  auto ec = impl_->run([&](auto h) { impl_->ws.async_read(impl_->buffer, h); }, timeout);
  if (ec) {
    if (ec == websocket::error::closed) {
      close_ = CloseInfo{impl_->ws.reason().code,
                         std::string(impl_->ws.reason().reason.data(), impl_->ws.reason().reason.size())};
    } else {
      close_ = CloseInfo{1006, ""};
    }
    return std::nullopt;
  }
  return beast::buffers_to_string(impl_->buffer.data());
}

void WsClient::close(int code) {
  if (close_) return;
  impl_->run([&](auto h) { impl_->ws.async_close(static_cast<websocket::close_code>(code), h); }, IO_DEADLINE);
  close_ = CloseInfo{code, ""};
}

std::string WsClient::auth(std::string_view secret) {
  send(std::string(R"({"type": "AUTH", "secret": ")") + std::string(secret) + "\"}");
  auto reply = recv();
  if (!reply) throw std::runtime_error("connection closed before the AUTH reply");
  return *reply;
}

std::uint16_t WsClient::local_port() const { return local_port_; }

}  // namespace kb::test
