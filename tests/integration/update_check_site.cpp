#include "tests/integration/update_check_site.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace kb::test {
namespace {

using namespace std::chrono_literals;

void run_ok(std::vector<std::string> argv, const std::filesystem::path& cwd) {
  ChildProcess p({std::move(argv), cwd, {}, false});
  const auto status = p.wait(30s);
  ASSERT_EQ(status, 0) << p.err();
}

}  // namespace

void make_ca_and_server(const std::filesystem::path& dir, const std::string& name) {
  const std::string ossl = "/usr/bin/openssl";
  const auto p = [&](const char* suffix) { return (dir / (name + suffix)).string(); };
  run_ok({ossl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
          p("-ca.key"), "-out", p("-ca.pem"), "-days", "3", "-subj", "/CN=" + name + " test CA", "-addext",
          "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
         dir);
  run_ok({ossl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
          p("-server.key"), "-out", p("-server.csr"), "-subj", "/CN=127.0.0.1"},
         dir);
  test::write_file(p("-ext.cnf"),
                   "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                   "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
  run_ok({ossl, "x509", "-req", "-in", p("-server.csr"), "-CA", p("-ca.pem"), "-CAkey", p("-ca.key"),
          "-CAcreateserial", "-out", p("-server.pem"), "-days", "3", "-extfile", p("-ext.cnf")},
         dir);
}

Server start_server(const std::filesystem::path& dir, const std::string& name) {
  Server s;
  s.docroot = dir / (name + "-docroot");
  std::filesystem::create_directories(s.docroot);
  s.process = std::make_unique<ChildProcess>(ChildProcess::Options{
      {"/usr/bin/python3", std::string(KB_SOURCE_DIR) + "/tests/integration/update_server.py",
       (dir / (name + "-server.pem")).string(), (dir / (name + "-server.key")).string(), s.docroot.string()},
      dir,
      {},
      false});
  if (!s.process->wait_for_output("listening ", 20s)) {
    throw std::runtime_error("server did not start: " + s.process->err());
  }
  const std::string out = s.process->out();
  const auto at = out.find("listening ") + 10;
  s.base_url = "https://127.0.0.1:" + std::to_string(std::stoi(out.substr(at)));
  return s;
}

SilentServer::SilentServer() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 8) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw std::runtime_error("silent listener failed");
  }
  port_ = ntohs(a.sin_port);
}

SilentServer::~SilentServer() { ::close(fd_); }

}  // namespace kb::test
