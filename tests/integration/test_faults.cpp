// Faults around the headless bridge: a log that cannot be written, peers that
// are slow or stop reading. The server keeps serving everyone else.
#include "tests/support/test_support.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

using namespace kb::test;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

HeadlessBridge::Options quiet_input() {
  HeadlessBridge::Options o;
  o.extra_env = {"KB_INPUT_BACKEND=null", "DISPLAY"};
  o.secret = "31415926";
  return o;
}

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

const char* const OK = R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})";

}  // namespace

TEST(Faults, AFullDiskForTheLogDoesNotStopTheServer) {
  TempDir dir;
  std::filesystem::create_directories(dir / "appdata/KelvoroBridge");
  // Every write to the log file fails with "No space left on device".
  std::filesystem::create_symlink("/dev/full", dir / "appdata/KelvoroBridge/server.log");
  write_file(dir / "secret.txt", "31415926");
  ChildProcess p({.argv = {KB_BINARY, "--no-gui", "0"}, .cwd = dir.path(),
                  .env = {"APPDATA=" + (dir / "appdata").string(), "KB_INPUT_BACKEND=null", "DISPLAY"}});
  const auto port = wait_for_listening_port(p);
  ASSERT_NE(port, 0) << p.err();
  for (int i = 0; i < 3; ++i) {
    WsClient c(port);
    EXPECT_EQ(c.auth("31415926"), OK);
    c.send(R"({"type": "KEY_INPUT", "key": ""})");
    EXPECT_TRUE(c.recv());
  }
  // The console is written by a thread of its own: wait for it.
  EXPECT_TRUE(eventually([&] { return p.out().find("successfully authenticated.") != std::string::npos; }))
      << "the console still gets every record";
  EXPECT_TRUE(p.running());
}

TEST(Faults, AClientThatStopsReadingStallsNobodyElseAndMemoryStaysBounded) {
  HeadlessBridge bridge(quiet_input());
  const pid_t pid = bridge.process().pid();
  WsClient reader(bridge.port());
  ASSERT_EQ(reader.auth("31415926"), OK);

  // A raw peer that authenticates and then only writes: each KEY_INPUT asks
  // for a reply it never reads.
  WsClient hog(bridge.port());
  ASSERT_EQ(hog.auth("31415926"), OK);
  const long before = rss_kib(pid);
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::atomic<bool> flooded{false};
  std::thread flood([&] {
    const std::string msg = R"({"type": "KEY_INPUT", "action": "press", "key": ""})";
    try {
      while (!stop && sent < 400000) {
        hog.send(msg);
        ++sent;
      }
    } catch (const std::exception&) {
      // The send blocks once both socket buffers are full: expected.
    }
    flooded = true;
  });
  // Ends the flood however the test leaves: its blocked send gives up after its own time-out.
  const std::unique_ptr<void, std::function<void(void*)>> join_flood(&flood, [&](void*) {
    stop = true;
    flood.join();
  });
  // Until the hog's sends block: the count stops growing from one sample to
  // the next (or reaches the cap, when a server buffered every reply).
  for (long seen = -1; !flooded && sent != seen;) {
    seen = sent;
    std::this_thread::sleep_for(500ms);
  }
  // The other client is served at once throughout.
  for (int i = 0; i < 20; ++i) {
    reader.send(R"({"type": "KEY_INPUT", "key": ""})");
    // A generous deadline: a stalled loop would never answer.
    ASSERT_EQ(reader.recv(10s), R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})");
  }
  const long after = rss_kib(pid);
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer holds freed memory back, so RSS says nothing there
  EXPECT_LT(after - before, 20 * 1024) << "sent " << sent << " requests; RSS " << before << " -> " << after << " KiB";
#else
  (void)before;
  (void)after;
#endif
}

TEST(Faults, SlowOrSilentPeersAreBoundedByTheHandshakeTimeOut) {
  HeadlessBridge bridge(quiet_input());
  asio::io_context ioc;
  tcp::socket silent(ioc), dribble(ioc);
  silent.connect({asio::ip::make_address("127.0.0.1"), bridge.port()});
  dribble.connect({asio::ip::make_address("127.0.0.1"), bridge.port()});
  // Whatever happens, the silent peer's read below returns within a minute.
  const timeval minute{60, 0};
  ::setsockopt(silent.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &minute, sizeof minute);
  const std::string request =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  // A byte a second would take minutes to finish the request; the server's
  // 10-second handshake time-out cuts it off long before. The deadline here
  // only keeps a broken server from holding the test.
  const auto start = std::chrono::steady_clock::now();
  std::size_t sent = 0;
  bool dribble_closed = false;
  for (; sent < request.size() && std::chrono::steady_clock::now() - start < 60s; ++sent) {
    boost::system::error_code ec;
    asio::write(dribble, asio::buffer(&request[sent], 1), ec);
    if (ec) {
      dribble_closed = true;
      break;
    }
    // Meanwhile the server serves others.
    if (sent == 2) {
      WsClient c(bridge.port());
      EXPECT_EQ(c.auth("31415926"), OK);
    }
    // The pace of the slow peer, not a wait for an event: the next byte
    // goes out a second later, or as soon as the server has closed.
    pollfd closed{dribble.native_handle(), POLLIN, 0};
    if (::poll(&closed, 1, 1000) > 0) {
      dribble_closed = true;
      break;
    }
  }
  EXPECT_TRUE(dribble_closed) << "a handshake sent a byte a second is cut off";
  EXPECT_LT(sent, request.size()) << "the whole request went through";
  char buf[64];
  boost::system::error_code ec;
  silent.read_some(asio::buffer(buf), ec);  // returns once the server drops it
  EXPECT_TRUE(ec && ec != asio::error::would_block && ec != asio::error::try_again)
      << "a peer that sends nothing is dropped: " << ec.message();
}

// Neither the listener nor a client's connection is passed on to programs the
// bridge starts (a browser, a power command).
TEST(Faults, SocketsAreClosedOnExec) {
  HeadlessBridge bridge(quiet_input());
  WsClient c(bridge.port());
  ASSERT_EQ(c.auth("31415926"), OK);
  const auto proc = "/proc/" + std::to_string(bridge.process().pid());
  int sockets = 0;
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (target.rfind("socket:", 0) != 0) continue;
    std::ifstream info(proc + "/fdinfo/" + fd.path().filename().string());
    std::string key;
    std::string flags;
    while (info >> key >> flags && key != "flags:") {
    }
    ++sockets;
    EXPECT_TRUE(std::stoul(flags, nullptr, 8) & 02000000) << "fd " << fd.path().filename() << " flags " << flags;
  }
  EXPECT_GE(sockets, 2) << "the listener and the client's connection";
}
