// The owner against crowds of strangers from many loopback addresses, on the
// real headless bridge: a crowd guessing the PIN over and over, a crowd that
// reconnects as fast as it can while the owner's network has a round trip, a
// guesser hidden behind a page flood, a stranger streaming tiny frames, and a
// client that floods the log once it has the PIN. The figures (medians, CPU)
// are the crowd benchmark's; here only what cannot flake on a loaded machine.
#include "bench/crowd_client.h"
#include "tests/support/test_support.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

namespace kb::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr const char* PIN = "16180339";
const std::string SUCCESS = R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})";
const std::string INVALID_JSON = R"({"type": "ERROR", "message": "Invalid JSON format"})";

HeadlessBridge::Options bridge_options() {
  HeadlessBridge::Options options;
  options.secret = PIN;
  options.extra_env = {"KB_INPUT_BACKEND=null", "DISPLAY", "WAYLAND_DISPLAY"};
  return options;
}

// How many of `tries` attempts of the owner got "SUCCESS" within `bound`:
// far beyond what the owner should ever wait, far below what a crowd that
// keeps it out makes it wait.
int owner_successes(std::uint16_t port, int tries, std::chrono::milliseconds rtt, std::chrono::seconds bound) {
  int ok = 0;
  for (int i = 0; i < tries; ++i) {
    if (crowd::owner_attempt(port, PIN, rtt, bound).total_ms >= 0) ++ok;
  }
  return ok;
}

// ---- Admission ----

TEST(HostileLanCrowds, AGuessingCrowdDoesNotQueueTheOwnerBehindItsGuesses) {
  const struct {
    const char* what;
    int addresses, per_address;
  } crowds[] = {{"64 addresses, 4 connections each", 64, 4}, {"254 addresses, one connection each", 254, 1}};
  for (const auto& c : crowds) {
    SCOPED_TRACE(c.what);
    HeadlessBridge bridge(bridge_options());
    ASSERT_NE(bridge.port(), 0);
    crowd::Crowd guessers(bridge.port(), crowd::Kind::guess, c.addresses, c.per_address);
    // Every address of the crowd has failed (its first tries come at once and
    // are worked off at ten a second); from then on they all wait for the
    // shared turn.
    ASSERT_TRUE(eventually([&] { return guessers.guesses() >= c.addresses + 20; }, 90s));
    // Behind some 256 waiting guesses at 10 a second the owner would wait
    // about 25 s; its turn must come long before that.
    EXPECT_GE(owner_successes(bridge.port(), 5, 0ms, 8s), 4);
  }
}

TEST(HostileLanCrowds, AnOwnerWithARoundTripGetsInBesideAddressesReconnectingAtOnce) {
  for (const int addresses : {256, 300}) {
    SCOPED_TRACE(std::to_string(addresses) + " addresses");
    HeadlessBridge bridge(bridge_options());
    ASSERT_NE(bridge.port(), 0);
    crowd::Crowd idle(bridge.port(), crowd::Kind::idle, addresses, 1);
    // A crowd that has just come holds places too young to be taken (1 s);
    // one that has been there a while is what the owner meets.
    std::this_thread::sleep_for(3s);
    // 50 ms between the connect and the opening request, and again before
    // the "AUTH": a phone on a slow Wi-Fi.
    EXPECT_GE(owner_successes(bridge.port(), 5, 50ms, 10s), 4);
    if (addresses > 256) {
      EXPECT_GT(idle.reconnects(), 0) << "more than there are places, and none was refused";
    }
  }
}

TEST(HostileLanCrowds, AConnectionAdmissionWillNotKeepIsResetWithNothingWritten) {
  HeadlessBridge bridge(bridge_options());
  ASSERT_NE(bridge.port(), 0);
  // One address holds its 16 places.
  std::vector<std::unique_ptr<WsClient>> holders;
  for (int i = 0; i < 16; ++i) holders.push_back(std::make_unique<WsClient>(bridge.port(), "/", "127.11.0.1"));
  // The 17th is refused the moment it is taken: a reset, so that neither
  // side keeps anything of it, and no byte of any answer.
  asio::io_context ioc;
  tcp::socket s(ioc);
  s.open(tcp::v4());
  s.bind({asio::ip::make_address("127.11.0.1"), 0});
  s.connect({asio::ip::make_address("127.0.0.1"), bridge.port()});
  // The reset may come before the request is written, or after.
  boost::system::error_code wrote, read;
  asio::write(s, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")), wrote);
  char byte;
  EXPECT_EQ(s.read_some(asio::buffer(&byte, 1), read), 0u) << "nothing is answered";
  EXPECT_TRUE(wrote == asio::error::connection_reset || wrote == asio::error::broken_pipe ||
              read == asio::error::connection_reset)
      << wrote.message() << " / " << read.message();
}

// ---- The log ----

// One GET of the page from `from`, read to the end.
void fetch_page(asio::io_context& ioc, const std::string& from, std::uint16_t port) {
  tcp::socket s(ioc);
  s.open(tcp::v4());
  s.bind({asio::ip::make_address(from), 0});
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  asio::write(s, asio::buffer(request));
  char buf[8192];
  boost::system::error_code ec;
  while (!ec) s.read_some(asio::buffer(buf), ec);
}

TEST(HostileLanCrowds, AGuesserBesideAPageFloodIsNamedWithEachOfItsFailures) {
  HeadlessBridge bridge(bridge_options());
  ASSERT_NE(bridge.port(), 0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> flood;
  for (int t = 0; t < 4; ++t) {
    flood.emplace_back([&, t] {
      asio::io_context ioc;
      for (int i = 0; !stop; ++i) {
        try {
          fetch_page(ioc, "127.8.0." + std::to_string(t * 4 + i % 4 + 1), bridge.port());
        } catch (const std::exception&) {
        }
      }
    });
  }
  struct Join {
    std::atomic<bool>& stop;
    std::vector<std::thread>& threads;
    ~Join() {
      stop = true;
      for (auto& t : threads) t.join();
    }
  } join{stop, flood};
  // The flood has used up what strangers may log.
  ASSERT_TRUE(eventually([&] { return bridge.log().find("more records about") != std::string::npos ||
                                      bridge.log().find("other addresses") != std::string::npos; },
                         60s));
  // 32 addresses guess twice each, one after the other.
  std::map<std::string, int> made;
  for (int round = 0; round < 2; ++round) {
    for (int a = 0; a < 32; ++a) {
      const std::string from = "127.9.0." + std::to_string(a + 1);
      WsClient guesser(bridge.port(), "/", from);
      if (guesser.auth("00000000").find("FAIL") != std::string::npos) ++made[from];
    }
  }
  stop = true;
  ASSERT_EQ(made.size(), 32u);
  std::string log;
  ASSERT_TRUE(eventually([&] {
    log = bridge.all_log_files();
    return log.find("('127.9.0.32', ") != std::string::npos;
  }));
  for (const auto& [from, failures] : made) {
    const std::string record = "[WARNING] Failed authentication attempt from ('" + from + "', ";
    std::size_t n = 0;
    for (auto at = log.find(record); at != std::string::npos; at = log.find(record, at + 1)) ++n;
    EXPECT_EQ(n, static_cast<std::size_t>(failures)) << from;
  }
}

TEST(HostileLanCrowds, AnAuthenticatedFloodLeavesEarlierRecordsInTheLog) {
  HeadlessBridge bridge(bridge_options());
  ASSERT_NE(bridge.port(), 0);
  WsClient marker(bridge.port(), "/", "127.0.0.7");
  ASSERT_EQ(marker.auth(PIN), SUCCESS);
  marker.close();
  ASSERT_TRUE(eventually([&] { return bridge.log().find("('127.0.0.7', ") != std::string::npos; }));

  // Key presses whose unknown key names the record would quote whole, as
  // fast as the bridge answers them: enough to fill every log file many
  // times over if each were written out.
  WsClient client(bridge.port(), "/", "127.0.0.8");
  ASSERT_EQ(client.auth(PIN), SUCCESS);
  const std::string press = R"({"type": "KEY_INPUT", "action": "press", "key": ")" + std::string(4000, 'k') + "\"}";
  constexpr int WINDOW = 64;
  constexpr int PRESSES = 30'000;
  int answered = 0;
  for (int sent = 0; sent < PRESSES; ++sent) {
    client.send(press);
    if (sent >= WINDOW) {
      ASSERT_TRUE(client.recv(30s)) << "after " << sent;
      ++answered;
    }
  }
  while (answered < PRESSES - WINDOW) {
    ASSERT_TRUE(client.recv(30s));
    ++answered;
  }
  const std::string log = bridge.all_log_files();
  EXPECT_NE(log.find("Client ('127.0.0.7', "), std::string::npos) << "the earlier record was pushed out";
  // What is written quotes the key name cut.
  const auto at = log.find("Keyboard action executed");
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(log.find('\n', at) - at, 1024u);
}

// ---- One stranger ----

TEST(HostileLanCrowds, AStrangersStreamOfInvalidMessagesIsTakenSlowly) {
  HeadlessBridge bridge(bridge_options());
  ASSERT_NE(bridge.port(), 0);
  // A few mistakes are answered at once, and the "AUTH" after them counts.
  {
    WsClient c(bridge.port(), "/", "127.0.0.9");
    for (int i = 0; i < 3; ++i) {
      c.send("x");
      EXPECT_EQ(c.recv(), INVALID_JSON);
    }
    EXPECT_EQ(c.auth(PIN), SUCCESS);
  }
  // A stream of them is read at a slow pace: in the first seconds far fewer
  // are answered than were sent (however slow the machine, never more).
  WsClient c(bridge.port(), "/", "127.0.0.10");
  for (int i = 0; i < 2000; ++i) c.send("x");
  const auto start = std::chrono::steady_clock::now();
  int answered = 0;
  while (answered < 2000 && std::chrono::steady_clock::now() - start < 2s) {
    const auto reply = c.recv(10s);
    ASSERT_TRUE(reply) << "after " << answered;
    EXPECT_EQ(*reply, INVALID_JSON);
    ++answered;
  }
  EXPECT_GE(answered, 1);
  EXPECT_LE(answered, 200);
}

}  // namespace
}  // namespace kb::test
