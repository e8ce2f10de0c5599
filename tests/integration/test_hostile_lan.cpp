// Peers without the PIN, as a host on the same LAN would be: many source
// addresses guessing, a crowd of idle connections beside the owner's client,
// queued "AUTH" messages, silent peers, and a slow power command beside a
// second client. The real binary where it shows the fault; the server
// in-process where small limits make it quick.
#include "platform/unavailable_synthesizer.h"
#include "platform/process_launcher.h"
#include "service/bridge_server.h"
#include "service/bridge_state.h"
#include "service/logging.h"
#include "service/websocket_server.h"
#include "tests/fakes/fake_commands.h"
#include "tests/support/local_server.h"
#include "tests/support/test_support.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

namespace kb::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr const char* PIN = IN_PROCESS_PIN;
const std::string SUCCESS = R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})";
const std::string FAIL = R"({"type": "AUTH_RESPONSE", "status": "FAIL", "message": "Incorrect secret"})";

std::string auth_message(std::string_view secret) {
  return R"({"type": "AUTH", "secret": ")" + std::string(secret) + "\"}";
}

// The i-th of many loopback source addresses, 127.1.0.1 onwards.
std::string source_address(int i) { return "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); }

// One wrong "AUTH" from `from`: the server refuses it with 4001.
void fail_once(std::uint16_t port, const std::string& from) {
  WsClient c(port, "/", from);
  EXPECT_EQ(c.auth("00000000"), FAIL);
}

// Connections that do not finish their closing handshake in this time are
// cut when a test's server stops.
constexpr auto GIVE_UP = 3s;

using InProcess = InProcessServer;

TEST_F(InProcess, APeerThatNeverAuthenticatesIsClosedWith1008AfterTheDeadline) {
  LocalServer server(state_, {.auth_timeout = 1000ms}, nullptr, GIVE_UP);
  WsClient silent(server.port());
  // Malformed messages are answered but do not put the deadline off.
  silent.send("nope");
  EXPECT_EQ(silent.recv(), R"({"type": "ERROR", "message": "Invalid JSON format"})");
  EXPECT_FALSE(silent.recv(10s));
  ASSERT_TRUE(silent.close_info());
  EXPECT_EQ(silent.close_info()->code, 1008);
  EXPECT_EQ(silent.close_info()->reason, "Authentication timeout");
  const std::string peer = "('127.0.0.1', " + std::to_string(silent.local_port()) + ")";
  EXPECT_TRUE(logged("[WARNING] No authentication from " + peer + " within 1 s. Closing connection."));

  // In time, the deadline does not matter, and once in there is none.
  WsClient owner(server.port());
  EXPECT_EQ(owner.auth(PIN), SUCCESS);
  EXPECT_THROW(owner.recv(2500ms), std::exception) << "still open long after the deadline";
}

// An authenticated client that sends nothing but keeps reading (so Beast
// answers every ping) for `how_long`. Returns whether the connection is still
// open at the end.
bool stays_open_while_reading(std::uint16_t port, Clock::duration how_long) {
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws(ioc);
  ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
  ws.handshake("127.0.0.1", "/");
  ws.write(asio::buffer(auth_message(PIN)));
  beast::flat_buffer buffer;
  ws.read(buffer);
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), SUCCESS);
  bool ended = false;
  ws.async_read(buffer, [&](beast::error_code, std::size_t) { ended = true; });
  ioc.run_for(how_long);
  return !ended;
}

TEST_F(InProcess, KeepaliveDropsASilentPeerAndKeepsOneThatAnswers) {
  // Long enough that a loaded machine answers a ping in time.
  LocalServer server(state_, {.keepalive_interval = 1000ms}, nullptr, GIVE_UP);
  // One that has stopped reading cannot answer: dropped without a close frame.
  WsClient silent(server.port());
  EXPECT_EQ(silent.auth(PIN), SUCCESS);
  const std::string peer = "('127.0.0.1', " + std::to_string(silent.local_port()) + ")";
  // A client that reads answers the pings: kept for many intervals.
  EXPECT_TRUE(stays_open_while_reading(server.port(), 3500ms));
  EXPECT_TRUE(logged("Connection closed by " + peer + " (code: 1006, reason: )"));
}

// Whether the left button is down, as the server's thread leaves it.
class LeftButton final : public platform::InputSynthesizer {
 public:
  void move_relative(double, double) override {}
  void click(platform::MouseButton) override {}
  void double_click() override {}
  void press_button(platform::MouseButton) override { down = true; }
  void release_button(platform::MouseButton) override { down = false; }
  void scroll(std::int64_t) override {}
  void scroll_horizontal(std::int64_t) override {}
  void press_key(const std::string&) override {}
  void type_text(const std::string&) override {}
  void key_chord(const std::vector<std::string>&) override {}
  std::atomic<bool> down{false};
};

TEST_F(InProcess, AClientThatFreezesWithAButtonDownLetsGoOfItSoon) {
  LeftButton button;
  // The usual keepalive would hold the button for 40 s.
  LocalServer server(state_, {.keepalive_interval = 20s, .held_button_keepalive_interval = 1000ms}, &button);
  WsClient frozen(server.port());
  ASSERT_EQ(frozen.auth(PIN), SUCCESS);
  frozen.send(R"({"type": "MOUSE_CLICK", "state": "down"})");
  ASSERT_TRUE(eventually([&] { return button.down.load(); }));
  // It reads nothing from here on, so no ping is answered.
  EXPECT_TRUE(eventually([&] { return !button.down.load(); }, 15s));
  EXPECT_TRUE(logged("Connection closed by ('127.0.0.1', " + std::to_string(frozen.local_port()) +
                     ") (code: 1006, reason: )"));
}

// Holds every key press until the test lets it go; then the press succeeds
// or fails as the test says.
class HeldKeys final : public platform::InputSynthesizer {
 public:
  explicit HeldKeys(bool fail) : fail_(fail) {}
  void move_relative(double, double) override {}
  void click(platform::MouseButton) override {}
  void double_click() override {}
  void press_button(platform::MouseButton) override {}
  void release_button(platform::MouseButton) override {}
  void scroll(std::int64_t) override {}
  void scroll_horizontal(std::int64_t) override {}
  void press_key(const std::string&) override {
    pressed.set_value();
    go.get_future().wait();
    if (fail_) throw std::runtime_error("no such key here");
  }
  void type_text(const std::string&) override {}
  void key_chord(const std::vector<std::string>&) override {}
  std::promise<void> pressed, go;

 private:
  bool fail_;
};

// The peer goes while its key is being pressed, so the reply (the success, or
// the ERROR for a failed press) cannot go out: one ERROR record, then the
// connection's end.
TEST_F(InProcess, AKeyReplyThePeerIsGoneForIsOneErrorRecordThenTheClose) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "the press fails" : "the press succeeds");
    const std::size_t before = read_file(dir_ / "server.log").size();  // the records of the case before
    auto held = std::make_unique<HeldKeys>(fail);
    auto pressed = held->pressed.get_future();
    std::promise<void>& go = held->go;
    LocalServer server(state_, {}, held.get(), GIVE_UP);

    asio::io_context ioc;
    websocket::stream<tcp::socket> ws(ioc);
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), server.port()});
    ws.handshake("127.0.0.1", "/");
    ws.write(asio::buffer(auth_message(PIN)));
    beast::flat_buffer buffer;
    ws.read(buffer);
    ASSERT_EQ(beast::buffers_to_string(buffer.data()), SUCCESS);
    const std::string peer = "('127.0.0.1', " + std::to_string(ws.next_layer().local_endpoint().port()) + ")";
    ws.write(asio::buffer(std::string(R"({"type": "KEY_INPUT", "key": "a"})")));
    ASSERT_EQ(pressed.wait_for(10s), std::future_status::ready);
    // A reset: the reply's write fails at once.
    ws.next_layer().set_option(asio::socket_base::linger(true, 0));
    ws.next_layer().close();
    go.set_value();

    const std::string closed = "[INFO] Connection closed by " + peer + " (code: 1006, reason: )";
    ASSERT_TRUE(logged(closed));
    const std::string log = read_file(dir_ / "server.log").substr(before);
    const std::string expected = fail ? "[ERROR] Failed to execute keyboard action: no such key here\n"
                                      : "[ERROR] Failed to execute keyboard action: ";
    const auto failure = log.find(expected);
    ASSERT_NE(failure, std::string::npos) << log;
    EXPECT_LT(failure, log.find(closed)) << log;
    EXPECT_EQ(log.find("Failed to execute keyboard action", log.find('\n', failure)), std::string::npos)
        << "one record only:\n" << log;
  }
}

TEST_F(InProcess, AQueuedAuthIsNeitherDroppedNorPushedBackByAnotherAddress) {
  // The keepalive is much shorter than the throttle's 2 s spacing: a waiting
  // "AUTH" must still be answered.
  LocalServer server(state_, {.keepalive_interval = 200ms}, nullptr, GIVE_UP);
  const std::string attacker = "127.0.0.2", owner = "127.0.0.3";
  for (int i = 0; i < 5; ++i) fail_once(server.port(), attacker);
  // 200 more "AUTH" messages from the attacker, on connections closed at
  // once (some refused: only so many may wait unauthenticated per address).
  int sent = 0;
  for (int i = 0; i < 200; ++i) {
    try {
      WsClient c(server.port(), "/", attacker);
      c.send(auth_message("00000000"));
      ++sent;
    } catch (const std::exception&) {
    }
  }
  EXPECT_GT(sent, 50) << "closed connections give their place back";
  // The owner mistyped five times, then enters the right PIN: answered at
  // the throttle's own spacing, well within the wait here.
  for (int i = 0; i < 5; ++i) fail_once(server.port(), owner);
  WsClient c(server.port(), "/", owner);
  c.send(auth_message(PIN));
  EXPECT_EQ(c.recv(8s), SUCCESS);
}

// Many source addresses guessing in parallel, each giving up on a slow answer
// and moving on to a fresh address, until `target` connections were made (or
// `at_most` passed). Returns how many refusals (evaluated wrong guesses) came
// back, and the time it took.
struct Spray {
  int answered = 0;
  int connections = 0;
  Clock::duration took{};
};
Spray spray(std::uint16_t port, int parallel, int addresses, int target, Clock::duration at_most) {
  asio::io_context ioc;
  Spray out;
  int next = 0;
  const auto start = Clock::now();
  const auto end = start + at_most;
  auto guesser = [&]() -> asio::awaitable<void> {
    while (Clock::now() < end && next < target) {
      const int n = next++;
      const std::string from = source_address(n % addresses);
      websocket::stream<beast::tcp_stream> ws(ioc);
      auto& lowest = beast::get_lowest_layer(ws);
      beast::error_code ec;
      try {
        // A source port below the system's ephemeral range: thousands of
        // connections here must not take the ports that other tests, running
        // at the same time, were just given as free.
        bind_source(lowest.socket(), from, static_cast<std::uint16_t>(20000 + n / addresses));
      } catch (const std::exception&) {
        continue;
      }
      lowest.expires_after(std::min<Clock::duration>(150ms, end - Clock::now()));
      co_await lowest.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                    asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) co_await ws.async_handshake("127.0.0.1", "/", asio::redirect_error(asio::use_awaitable, ec));
      ++out.connections;
      if (!ec) co_await ws.async_write(asio::buffer(auth_message("00000000")), asio::redirect_error(asio::use_awaitable, ec));
      beast::flat_buffer buffer;
      if (!ec) co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (!ec && beast::buffers_to_string(buffer.data()) == FAIL) ++out.answered;
      lowest.close();
    }
  };
  for (int i = 0; i < parallel; ++i) asio::co_spawn(ioc, guesser(), asio::detached);
  ioc.run();
  out.took = Clock::now() - start;
  return out;
}

TEST(HostileLan, ThousandsOfSourceAddressesGetTenGuessesASecondInAll) {
  HeadlessBridge::Options options;
  options.secret = PIN;
  options.extra_env = {"KB_INPUT_BACKEND=null", "DISPLAY", "WAYLAND_DISPLAY"};
  HeadlessBridge bridge(options);
  const Spray s = spray(bridge.port(), 100, 3000, 3000, 60s);
  // Thousands of fresh addresses, each with its free failures: still no more
  // than the shared burst plus ten a second. (The bound is taken over the
  // time the spray took, so a slow machine cannot make it fail.)
  const double seconds = std::chrono::duration<double>(s.took).count();
  EXPECT_GT(s.connections, 1000) << "the test did not reach thousands of addresses";
  EXPECT_GT(s.answered, 0);
  EXPECT_LE(s.answered, 10 + 10 * seconds + 2) << s.connections << " connections in " << seconds << " s";
  // The owner still gets in.
  WsClient owner(bridge.port());
  EXPECT_EQ(owner.auth(PIN), SUCCESS);
}

TEST(HostileLan, TheOwnerGetsInBesideAThousandIdleConnectionsFromOneAddress) {
  // The bridge starts with the usual soft limit of 1 024 descriptors (the
  // hard limit stays as it is); this test keeps more than that open.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 4096) GTEST_SKIP() << "the hard descriptor limit is too low for the crowd";
  rlimit low = saved;
  low.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  HeadlessBridge::Options options;
  options.secret = PIN;
  options.extra_env = {"KB_INPUT_BACKEND=null", "DISPLAY", "WAYLAND_DISPLAY"};
  std::unique_ptr<HeadlessBridge> bridge;
  try {
    bridge = std::make_unique<HeadlessBridge>(options);
  } catch (...) {
    ::setrlimit(RLIMIT_NOFILE, &saved);
    throw;
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);

  // 1 100 connections from one address, opened and left open.
  asio::io_context ioc;
  std::vector<std::unique_ptr<tcp::socket>> crowd;
  for (int i = 0; i < 1100; ++i) {
    auto s = std::make_unique<tcp::socket>(ioc);
    bind_source(*s, "127.0.0.2", static_cast<std::uint16_t>(21000 + i));  // below the ephemeral range
    boost::system::error_code ec;
    s->connect({asio::ip::make_address("127.0.0.1"), bridge->port()}, ec);
    if (!ec) crowd.push_back(std::move(s));
  }
  EXPECT_GT(crowd.size(), 1000u);
  WsClient owner(bridge->port());
  EXPECT_EQ(owner.auth(PIN), SUCCESS);
  EXPECT_TRUE(eventually([&] {
    return bridge->log().find("[WARNING] Refusing connection from ('127.0.0.2', ") != std::string::npos;
  }));
  EXPECT_NE(bridge->log().find(": 16 unauthenticated connections from that address"), std::string::npos);
}

class SlowPower : public ::testing::Test {
 protected:
  // A lock command that runs until the test lets it end (or 60 s pass).
  void SetUp() override {
    release_ = std::filesystem::path(fakes_.path()) / "release";
    fakes_.add("xdg-screensaver", 0,
               "i=0; while [ ! -e '" + release_.string() + "' ] && [ $i -lt 1200 ]; do /bin/sleep 0.05; i=$((i+1)); done");
    ASSERT_TRUE(fakes_.power_commands_are_fake(fakes_.path()));
  }
  void TearDown() override { write_file(release_, ""); }
  bool lock_started() const { return fakes_.calls().find("xdg-screensaver [lock]") != std::string::npos; }

  FakeCommands fakes_;
  std::filesystem::path release_;
};

const std::string PRESS = R"({"type": "KEY_INPUT", "action": "press", "key": "a"})";
const std::string PRESSED = R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})";

TEST_F(SlowPower, APowerCommandHoldsOnlyTheClientThatAskedForIt) {
  HeadlessBridge::Options options;
  options.secret = PIN;
  options.extra_env = {"PATH=" + fakes_.path(), "KB_INPUT_BACKEND=null", "DISPLAY", "WAYLAND_DISPLAY"};
  HeadlessBridge bridge(options);
  WsClient asker(bridge.port()), other(bridge.port());
  ASSERT_EQ(asker.auth(PIN), SUCCESS);
  ASSERT_EQ(other.auth(PIN), SUCCESS);
  asker.send(R"({"type": "POWER", "action": "lock"})");
  asker.send(PRESS);
  ASSERT_TRUE(eventually([&] { return lock_started(); }));
  // While the command runs, the other client is served at once...
  other.send(PRESS);
  EXPECT_EQ(other.recv(), PRESSED);
  // ...and the asker's next message waits behind its command.
  write_file(release_, "");
  EXPECT_EQ(asker.recv(10s), R"({"type": "POWER_RESPONSE", "status": "SUCCESS", "action": "lock"})");
  EXPECT_EQ(asker.recv(), PRESSED);
}

TEST_F(SlowPower, StopIsBoundedAndFreesThePortWhileACommandHangs) {
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", fakes_.path().c_str(), 1);
  ASSERT_TRUE(fakes_.power_commands_are_fake(std::getenv("PATH")));
  ::setenv("KB_INPUT_BACKEND", "null", 1);
  TempDir logs;
  log::setup(logs / "server.log");
  const auto state = std::make_shared<BridgeState>();
  state->set_shared_secret(PIN);
  std::atomic<int> started{0};
  auto make = [&](std::int64_t port) {
    return std::make_shared<BridgeServer>(
        state, "127.0.0.1", port, [&] { ++started; }, [](const std::string&) {});
  };
  auto first = make(0);
  first->start();
  ASSERT_TRUE(eventually([&] { return started == 1; }));
  const auto port = first->listening_port();
  {
    WsClient c(port);
    ASSERT_EQ(c.auth(PIN), SUCCESS);
    c.send(R"({"type": "POWER", "action": "lock"})");
    ASSERT_TRUE(eventually([&] { return lock_started(); }));
    first->stop();
  }
  // The listener is gone although the command still runs: a new start on
  // the same port comes up.
  auto second = make(port);
  second->start();
  EXPECT_TRUE(eventually([&] { return started == 2; }));
  second->stop();
  write_file(release_, "");
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace kb::test
