#include "tests/web/web_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <regex>
#include <stdexcept>
#include <thread>

#ifndef KB_BINARY
#define KB_BINARY "kelvoro-bridge"
#endif

namespace kb::test {

PageBridge::PageBridge(Options options) : options_(std::move(options)), port_(options_.port) {
  write_file(dir_ / "secret.txt", options_.secret);
  start();
}

void PageBridge::start() {
  ChildProcess::Options po;
  po.argv = {KB_BINARY, "--no-gui", std::to_string(port_)};
  po.cwd = dir_.path();
  po.env = {"APPDATA=" + (dir_ / "appdata").string(), "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"};
  po.env.insert(po.env.end(), options_.env.begin(), options_.env.end());
  process_ = std::make_unique<ChildProcess>(po);
  // The record carries the port really bound, also when 0 was asked for.
  const std::regex record(R"(\[INFO\] Browser touchpad: http://[0-9.]+:([0-9]+)/\n)");
  std::smatch m;
  const bool found = eventually(
      [&] {
        const std::string out = process_->out();
        return std::regex_search(out, m, record) || !process_->running();
      },
      15s);
  const std::string out = process_->out();
  if (!found || !std::regex_search(out, m, record)) {
    throw std::runtime_error("the bridge did not report its page: " + out + process_->err());
  }
  port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
}

std::string PageBridge::log() const { return read_file(dir_ / "appdata" / "KelvoroBridge" / "server.log"); }

void PageBridge::stop() {
  process_->send_signal(SIGTERM);
  if (!process_->wait(10s)) throw std::runtime_error("the bridge did not stop");
}

std::string HttpReply::header(const std::string& name) const {
  const auto end = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, end);
  const std::regex line("\r\n" + name + ": ([^\r\n]*)", std::regex::icase);
  std::smatch m;
  return std::regex_search(head, m, line) ? m[1].str() : "";
}

std::string HttpReply::body() const {
  const auto end = raw.find("\r\n\r\n");
  return end == std::string::npos ? "" : raw.substr(end + 4);
}

HttpReply http_exchange(std::uint16_t port, const std::vector<std::string>& parts, std::chrono::milliseconds timeout,
                        std::chrono::milliseconds pause) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  HttpReply reply;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(pause);
    if (::send(fd, parts[i].data(), parts[i].size(), MSG_NOSIGNAL) < 0) break;  // the server may have gone
  }
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[16384];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) {
      reply.closed_cleanly = true;
      break;
    }
    if (n < 0) break;  // a reset
    reply.raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::smatch m;
  if (std::regex_search(reply.raw, m, std::regex("^HTTP/1\\.1 ([0-9]{3}) "))) reply.status = std::stoi(m[1]);
  return reply;
}

HttpReply http_get(std::uint16_t port, const std::string& path) {
  return http_exchange(port, {"GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                  "\r\nUser-Agent: test\r\n\r\n"});
}

}  // namespace kb::test
