// Strangers on the LAN against the real headless bridge: floods that try to
// push earlier records out of the log files, crowds of unauthenticated
// connections beside the owner, and web pages of other sites or of other
// host names (DNS rebinding) that try to use the bridge through a browser.
#include "tests/support/local_server.h"
#include "tests/support/test_support.h"
#include "tests/web/web_support.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

namespace kb::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr const char* PIN = "27182818";
const std::string SUCCESS = R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})";
const std::string FAIL = R"({"type": "AUTH_RESPONSE", "status": "FAIL", "message": "Incorrect secret"})";

HeadlessBridge::Options bridge_options() {
  HeadlessBridge::Options options;
  options.secret = PIN;
  options.extra_env = {"KB_INPUT_BACKEND=null", "DISPLAY", "WAYLAND_DISPLAY"};
  return options;
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

// The i-th crowd address, 127.3.0.1 onwards.
std::string crowd_address(int i) { return "127.3." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); }

// ---- The log ----

// One GET of the page from `from`, read to the end.
void fetch_page(asio::io_context& ioc, const std::string& from, std::uint16_t port) {
  auto s = connect_from(ioc, from, port);
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  asio::write(*s, asio::buffer(request));
  char buf[8192];
  boost::system::error_code ec;
  while (!ec) s->read_some(asio::buffer(buf), ec);
}

TEST(HostileLanLog, APageFloodStaysWithinTheBudgetForStrangersAndLeavesEarlierRecords) {
  HeadlessBridge bridge(bridge_options());
  ASSERT_NE(bridge.port(), 0);
  {
    WsClient guesser(bridge.port(), "/", "127.0.0.9");
    ASSERT_EQ(guesser.auth("00000000"), FAIL);
  }
  const std::string earlier = "[WARNING] Failed authentication attempt from ('127.0.0.9', ";
  ASSERT_TRUE(eventually([&] { return bridge.log().find(earlier) != std::string::npos; }));

  // Page requests from eight addresses on four threads.
  constexpr int REQUESTS = 4000;
  std::atomic<int> next{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      asio::io_context ioc;
      for (int i = next++; i < REQUESTS; i = next++) {
        try {
          fetch_page(ioc, "127.2.0." + std::to_string(1 + (i + t) % 8), bridge.port());
        } catch (const std::exception&) {
          // A refused connection is part of a flood.
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  // What was held back is summed up once the addresses may log again.
  ASSERT_TRUE(eventually([&] { return bridge.log().find(" more records about 127.2.0.") != std::string::npos; }, 30s));
  const std::string log = bridge.all_log_files();
  EXPECT_NE(log.find(earlier), std::string::npos) << "the earlier record was pushed out";
  // Records about peers that have not authenticated: a burst of 200, then
  // 4 a second for all of them together (the bound is taken over the time
  // the flood took, so a slow machine cannot make it fail).
  const std::size_t pages = count(log, "Touchpad page requested by");
  EXPECT_GT(pages, 0u);
  EXPECT_LE(static_cast<double>(pages), 200 + 4 * (seconds + 30) + 10)
      << pages << " page records for " << REQUESTS << " requests in " << seconds << " s";
}

TEST(HostileLanLog, TheLongestRecordsAStrangerCanCauseStayWithinFourKiB) {
  // Values that grow most when escaped: C1 controls (6 bytes each in the
  // file) and invalid bytes (4 each, in a binary message).
  std::string c1;
  for (int i = 0; i < 1000; ++i) c1 += "\\u009b";
  HeadlessBridge bridge(bridge_options());
  ASSERT_NE(bridge.port(), 0);
  {
    WsClient c(bridge.port());
    c.send(R"({"type": ")" + c1 + R"("})");
    EXPECT_FALSE(c.recv());
  }
  {
    WsClient c(bridge.port());
    c.send_binary(std::string(R"({"type": ")") + std::string(1000, '\xff') + R"("})");
    c.recv();
  }
  ASSERT_TRUE(eventually([&] { return bridge.log().find("Unauthenticated request ") != std::string::npos; }));
  const std::string log = bridge.log();
  std::size_t longest = 0, start = 0;
  for (auto end = log.find('\n'); end != std::string::npos; start = end + 1, end = log.find('\n', start)) {
    longest = std::max(longest, end - start);
  }
  EXPECT_GT(longest, 1000u) << "the escapes were not written";
  EXPECT_LE(longest, 4096u);
}

// ---- Places for connections that have not authenticated ----

// Opens `per_address` plain TCP connections from each of `addresses` crowd
// addresses; the bridge counts them from the moment it accepts them.
std::vector<std::unique_ptr<tcp::socket>> open_crowd(asio::io_context& ioc, std::uint16_t port, int addresses,
                                                     int per_address, int first = 0) {
  std::vector<std::unique_ptr<tcp::socket>> crowd;
  for (int i = 0; i < per_address; ++i) {
    for (int a = first; a < first + addresses; ++a) {
      try {
        crowd.push_back(connect_from(ioc, crowd_address(a), port));
      } catch (const std::exception&) {
      }
    }
  }
  return crowd;
}

// Whether the log shows that every place for unauthenticated connections
// was taken once: a refusal for want of places, or room made for a newcomer.
bool places_full(const std::string& log) {
  return log.find(" unauthenticated connections in all") != std::string::npos ||
         log.find("[WARNING] Making room for a connection from ") != std::string::npos;
}

// Whether the bridge keeps a new connection from `from`: a WebSocket
// handshake that completes, and a malformed message that is answered.
bool admitted(std::uint16_t port, const std::string& from) {
  try {
    WsClient c(port, "/", from);
    c.send("nope");
    return c.recv(20s).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

TEST(HostileLanAdmission, NoCrowdHoldsEveryPlaceBesideTheOwner) {
  const struct {
    const char* what;
    int addresses, per_address;
  } crowds[] = {
      {"32 addresses with 16 connections each", 32, 16},
      {"300 addresses with one connection each", 300, 1},
  };
  for (const auto& c : crowds) {
    SCOPED_TRACE(c.what);
    HeadlessBridge bridge(bridge_options());
    ASSERT_NE(bridge.port(), 0);
    asio::io_context ioc;
    auto crowd = open_crowd(ioc, bridge.port(), c.addresses, c.per_address);
    ASSERT_GE(crowd.size(), 300u);
    // Every place is taken: the bridge refuses beyond 256, or makes room...
    ASSERT_TRUE(eventually([&] { return places_full(bridge.log()); }));
    // An address of the crowd that holds as much as any other gets no more.
    if (c.per_address > 1) {
      EXPECT_FALSE(admitted(bridge.port(), crowd_address(c.addresses - 1)));
    }
    // A stranger from a fresh address gets in, and stays, and so does the
    // owner beside it: each takes the place of the largest holder's oldest
    // connection, once that place is old enough to be taken.
    std::this_thread::sleep_for(1500ms);
    WsClient stranger(bridge.port(), "/", "127.0.0.6");
    stranger.send("nope");
    EXPECT_TRUE(stranger.recv());
    WsClient owner(bridge.port(), "/", "127.0.0.5");
    EXPECT_EQ(owner.auth(PIN), SUCCESS);
  }
}

TEST(HostileLanAdmission, TheOwnerGetsInBesideACrowdThatReconnectsAtOnce) {
  HeadlessBridge bridge(bridge_options());
  ASSERT_NE(bridge.port(), 0);
  // 512 connections from 32 addresses; each one the bridge drops is opened
  // again as soon as it is gone.
  asio::io_context ioc;
  std::atomic<bool> stop{false};
  std::atomic<long> reconnects{0};
  const tcp::endpoint server{asio::ip::make_address("127.0.0.1"), bridge.port()};
  struct Member {
    tcp::socket socket;
    std::string from;
    char byte = 0;
  };
  std::function<void(std::shared_ptr<Member>)> run = [&](std::shared_ptr<Member> m) {
    if (stop) return;
    m->socket = tcp::socket(ioc);
    boost::system::error_code ec;
    m->socket.open(tcp::v4(), ec);
    m->socket.bind({asio::ip::make_address(m->from), 0}, ec);
    m->socket.async_connect(server, [&, m](boost::system::error_code) {
      // Wait until the bridge drops it (or it never got in), then again.
      m->socket.async_read_some(asio::buffer(&m->byte, 1), [&, m](boost::system::error_code, std::size_t) {
        ++reconnects;
        run(m);
      });
    });
  };
  for (int i = 0; i < 512; ++i) {
    auto m = std::make_shared<Member>(Member{tcp::socket(ioc), crowd_address(i % 32)});
    run(m);
  }
  std::thread crowd([&] {
    while (!stop) ioc.run_for(100ms);
  });
  // Ended however the test ends.
  struct Join {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Join() {
      stop = true;
      thread.join();
    }
  } join{stop, crowd};
  ASSERT_TRUE(eventually([&] { return places_full(bridge.log()); }));
  // The owner comes once the crowd is seen reconnecting: the bridge has
  // dropped some of it, and the crowd's thread has opened those again (that
  // thread may lag behind the bridge's log on a busy machine).
  ASSERT_TRUE(eventually([&] { return reconnects.load() > 0; })) << "the crowd was never dropped";
  for (int attempt = 0; attempt < 3; ++attempt) {
    WsClient owner(bridge.port(), "/", "127.0.0.5");
    EXPECT_EQ(owner.auth(PIN), SUCCESS) << "attempt " << attempt;
  }
}

// A raw WebSocket handshake from `from` that then never answers anything.
std::unique_ptr<websocket::stream<tcp::socket>> silent_websocket(asio::io_context& ioc, const std::string& from,
                                                                  std::uint16_t port) {
  auto ws = std::make_unique<websocket::stream<tcp::socket>>(std::move(*connect_from(ioc, from, port)));
  ws->handshake("127.0.0.1:" + std::to_string(port), "/");
  return ws;
}

TEST(HostileLanAdmission, AConnectionCutAtTheAuthDeadlineGivesItsPlaceBackAtOnce) {
  HeadlessBridge bridge(bridge_options());
  ASSERT_NE(bridge.port(), 0);
  asio::io_context ioc;
  // One address holds all 16 of its places with connections that will not
  // answer the close frame the deadline brings.
  const std::string from = "127.4.0.1";
  std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> silent;
  for (int i = 0; i < 16; ++i) silent.push_back(silent_websocket(ioc, from, bridge.port()));
  EXPECT_FALSE(admitted(bridge.port(), from)) << "a 17th from the same address";
  // The deadline's close frame arrives on each (read from the raw socket, so
  // nothing answers it).
  for (auto& ws : silent) {
    char buf[64];
    boost::system::error_code ec;
    const std::size_t n = ws->next_layer().read_some(asio::buffer(buf), ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_GE(n, 2u);
    EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0x88) << "a close frame";
  }
  // The places are free again while those closing handshakes are unanswered.
  EXPECT_TRUE(admitted(bridge.port(), from));
}

// ---- Web pages of other sites, other host names ----

std::string upgrade_request(const std::string& host, const std::string& origin) {
  std::string r = "GET / HTTP/1.1\r\nHost: " + host +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  if (!origin.empty()) r += "Origin: " + origin + "\r\n";
  return r + "\r\n";
}

std::string page_request(const std::string& host) { return "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n"; }

// Sends `request` and returns the answer's head, up to its blank line (or
// what came before the connection closed).
std::string response_head(std::uint16_t port, const std::string& request) {
  asio::io_context ioc;
  auto s = connect_from(ioc, "127.0.0.1", port);
  asio::write(*s, asio::buffer(request));
  std::string head;
  boost::system::error_code ec;
  asio::read_until(*s, asio::dynamic_buffer(head), "\r\n\r\n", ec);
  return head;
}

std::string this_host_name() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

TEST(HostileLanWeb, OnlyThisMachinesNamesAndItsOwnPagesAreAnswered) {
  HeadlessBridge bridge(bridge_options());
  ASSERT_NE(bridge.port(), 0);
  const std::string port = std::to_string(bridge.port());
  const std::string self = "127.0.0.1:" + port;
  const std::string name = this_host_name();
  ASSERT_FALSE(name.empty());
  const struct {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"the page by address", page_request(self), 200},
      {"the page by address, no port", page_request("127.0.0.1"), 200},
      {"the page by another address of this machine", page_request("192.168.1.50:" + port), 200},
      {"the page as localhost", page_request("localhost:" + port), 200},
      {"the page as LOCALHOST", page_request("LOCALHOST:" + port), 200},
      {"the page by host name", page_request(name + ":" + port), 200},
      {"the page by host name.local", page_request(name + ".local:" + port), 200},
      {"the page for another name", page_request("evil.example:1"), 421},
      {"the page for a name ending in ours", page_request("x" + name + ":" + port), 421},
      {"the page for a name under localhost", page_request("a.localhost:" + port), 421},
      {"the page for an IPv6 address", page_request("[::1]:" + port), 421},
      {"the page for a number that is no address", page_request("1234:" + port), 421},
      {"the page for five dotted numbers", page_request("1.2.3.4.5:" + port), 421},
      {"the page for an address out of range", page_request("1.2.3.256:" + port), 421},
      {"native client: no Origin", upgrade_request(self, ""), 101},
      {"native client by host name", upgrade_request(name + ":" + port, ""), 101},
      {"the page's own Origin", upgrade_request(self, "http://" + self), 101},
      {"the page's own Origin by name", upgrade_request("localhost:" + port, "http://LocalHost:" + port), 101},
      {"the default port both ways", upgrade_request("127.0.0.1", "http://127.0.0.1:80"), 101},
      {"another site's page", upgrade_request(self, "http://evil.example"), 403},
      {"another port", upgrade_request(self, "http://127.0.0.1:1"), 403},
      {"another scheme", upgrade_request(self, "https://" + self), 403},
      {"no port in the Origin", upgrade_request(self, "http://127.0.0.1"), 403},
      {"an opaque Origin", upgrade_request(self, "null"), 403},
      {"an Origin that is no URL", upgrade_request(self, "127.0.0.1:" + port), 403},
      {"a rebinding name with its own Origin", upgrade_request("evil.example:" + port, "http://evil.example:" + port),
       421},
      {"a rebinding name, no Origin", upgrade_request("evil.example:" + port, ""), 421},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.status == 101) {
      EXPECT_EQ(response_head(bridge.port(), c.request).substr(0, 12), "HTTP/1.1 101");
      continue;
    }
    const auto reply = http_exchange(bridge.port(), {c.request}, 10s);
    EXPECT_EQ(reply.status, c.status) << reply.raw.substr(0, 400);
    EXPECT_TRUE(reply.closed_cleanly);
  }
  // One record per refused upgrade from another site's page.
  ASSERT_TRUE(eventually([&] { return count(bridge.log(), "Refusing WebSocket from ") >= 6; }));
  const std::string log = bridge.log();
  EXPECT_EQ(count(log, "Refusing WebSocket from "), 6u) << log;
  EXPECT_NE(log.find("[WARNING] Refusing WebSocket from ('127.0.0.1', "), std::string::npos);
  EXPECT_NE(log.find(": Origin http://evil.example is not this page's"), std::string::npos) << log;

  // The owner, with no Origin, is unchanged.
  WsClient owner(bridge.port());
  EXPECT_EQ(owner.auth(PIN), SUCCESS);
}

}  // namespace
}  // namespace kb::test
