// One connection under a peer that does not play fair: messages too large for
// a peer without the PIN, bytes sent with the upgrade request, requests at the
// size limit, and a flood of queued input when the peer leaves or the bridge
// stops. The server in-process where a gated synthesizer makes the order of
// events certain; the real binary where memory and the stop are measured.
#include "platform/process_launcher.h"
#include "platform/unavailable_synthesizer.h"
#include "service/bridge_state.h"
#include "service/logging.h"
#include "service/websocket_server.h"
#include "tests/support/local_server.h"
#include "tests/support/raw_peer.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace kb::test {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr const char* PIN = IN_PROCESS_PIN;
const std::string SUCCESS = R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})";
const std::string FAIL = R"({"type": "AUTH_RESPONSE", "status": "FAIL", "message": "Incorrect secret"})";
const std::string INVALID_JSON = R"({"type": "ERROR", "message": "Invalid JSON format"})";

std::string auth_message(std::string_view secret) {
  return R"({"type": "AUTH", "secret": ")" + std::string(secret) + "\"}";
}

std::string peer_text(std::uint16_t port) { return "('127.0.0.1', " + std::to_string(port) + ")"; }

using InProcess = InProcessServer;

// What the server answered, until it closed: the text messages, then the
// close code (0 when the connection ended without a close frame).
struct Outcome {
  std::vector<std::string> replies;
  int close_code = 0;
};
Outcome read_to_end(RawPeer& peer) {
  Outcome out;
  while (const auto frame = peer.read_frame()) {
    if (frame->opcode == 1) out.replies.push_back(frame->payload);
    if (frame->opcode == 8) {
      out.close_code = frame->close_code();
      peer.write(client_close_frame(1000));
      break;
    }
  }
  return out;
}

// `bytes` as the payload of one message in frames of at most `piece` bytes;
// the last frame ends the message only when `finish` is set.
std::string fragments(std::string_view bytes, std::size_t piece, bool finish = true) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const bool last = at + piece >= bytes.size();
    out += client_frame(bytes.substr(at, piece), at == 0 ? 1 : 0, last && finish);
  }
  return out;
}

TEST_F(InProcess, BeforeAuthenticationAMessageMayHoldAt64KiB) {
  constexpr std::size_t LIMIT = 64 * 1024;
  // An "AUTH" with a secret that fills the limit exactly.
  const std::string longest_auth = auth_message(std::string(LIMIT - auth_message("").size(), '7'));
  ASSERT_EQ(longest_auth.size(), LIMIT);
  const std::string over = longest_auth + " ";
  struct Case {
    const char* what;
    bool authenticated;
    std::string frames;
    std::vector<std::string> replies;
    int close_code;  // -1: still open afterwards
  };
  const Case cases[] = {
      {"an AUTH of 64 KiB in one frame is evaluated", false, client_frame(longest_auth), {FAIL}, 4001},
      {"an AUTH of 64 KiB in fragments is evaluated", false, fragments(longest_auth, 4096), {FAIL}, 4001},
      {"one byte more in one frame", false, client_frame(over), {}, 1009},
      {"one byte more in fragments", false, fragments(over, 4096), {}, 1009},
      {"fragments of a message never finished", false, fragments(std::string(LIMIT * 4, 'x'), 8192, false), {}, 1009},
      {"a frame that only says it is long", false, client_frame(std::string(LIMIT + 1, 'x')).substr(0, 20), {}, 1009},
      {"after AUTH, half a MiB is read as before", true, fragments(std::string(LIMIT * 8, 'x'), 16384), {INVALID_JSON}, -1},
      {"after AUTH, over 1 MiB is too large as before", true, client_frame(std::string((1 << 20) + 1, 'x')), {}, 1009},
  };
  LocalServer server(state_, {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawPeer peer(server.port());
    if (c.authenticated) {
      ASSERT_EQ(peer.authenticate(PIN), SUCCESS);
    } else {
      peer.upgrade();
    }
    peer.write(c.frames);
    if (c.close_code == -1) {
      ASSERT_EQ(peer.read_frame().value_or(ServerFrame{}).payload, c.replies.at(0));
      peer.write(client_frame(R"({"type": "KEY_INPUT", "action": "press", "key": ""})"));
      EXPECT_EQ(peer.read_frame().value_or(ServerFrame{}).payload,
                R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})");
      continue;
    }
    const Outcome got = read_to_end(peer);
    EXPECT_EQ(got.replies, c.replies);
    EXPECT_EQ(got.close_code, c.close_code);
    const std::string record = "[WARNING] Message over 65536 bytes from " + peer_text(peer.local_port()) +
                               " before authentication. Closing connection.";
    if (c.close_code == 1009 && !c.authenticated) {
      EXPECT_TRUE(logged(record));
    } else {
      EXPECT_EQ(log_text().find(record), std::string::npos);
    }
  }
}

TEST_F(InProcess, BytesSentWithTheUpgradeRequestReachTheWebSocket) {
  const std::string auth = client_frame(auth_message(PIN));
  const std::string nope = client_frame("nope");
  struct Case {
    const char* what;
    std::string with_request;  // written with the request
    std::string later;         // written once the 101 has come
    std::vector<std::string> replies;
  };
  const Case cases[] = {
      {"the AUTH frame", auth, "", {SUCCESS}},
      {"half the AUTH frame, the rest later", auth.substr(0, 9), auth.substr(9), {SUCCESS}},
      {"the AUTH frame and another message", auth + nope, "", {SUCCESS, INVALID_JSON}},
  };
  // Bytes lost would leave the peer waiting for the deadline's 1008.
  LocalServer server(state_, {.auth_timeout = 3000ms});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawPeer peer(server.port());
    ASSERT_TRUE(peer.write(upgrade_request() + c.with_request));
    ASSERT_EQ(peer.read_status(), 101) << peer.response_head();
    if (!c.later.empty()) peer.write(c.later);
    for (const auto& expected : c.replies) {
      const auto frame = peer.read_frame();
      ASSERT_TRUE(frame);
      EXPECT_EQ(frame->opcode, 1);
      EXPECT_EQ(frame->payload, expected);
    }
  }
}

// A request of exactly `size` bytes, its head included: `start` (the request
// line), a Host, `more` header lines, and padding in one more header.
std::string request_of_size(std::size_t size, const std::string& start, const std::string& more = "") {
  const std::string fixed = start + "Host: 127.0.0.1\r\n" + more + "X-Pad: \r\n\r\n";
  if (size < fixed.size()) throw std::logic_error("too small a size for this request");
  return start + "Host: 127.0.0.1\r\n" + more + "X-Pad: " + std::string(size - fixed.size(), 'p') + "\r\n\r\n";
}

TEST_F(InProcess, TheOpeningRequestMayHave1536BytesWhateverItsFirstLine) {
  const std::string upgrade_headers =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n";
  const std::string long_path = "/" + std::string(600, 'q');
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"the page, 1536 bytes", request_of_size(1536, "GET / HTTP/1.1\r\n"), 200},
      {"the page, 1537 bytes", request_of_size(1537, "GET / HTTP/1.1\r\n"), 431},
      {"a long path, 1536 bytes", request_of_size(1536, "GET " + long_path + " HTTP/1.1\r\n"), 404},
      {"a long path, 1537 bytes", request_of_size(1537, "GET " + long_path + " HTTP/1.1\r\n"), 431},
      {"an upgrade, 1536 bytes", request_of_size(1536, "GET / HTTP/1.1\r\n", upgrade_headers), 101},
      {"an upgrade, 1537 bytes", request_of_size(1537, "GET / HTTP/1.1\r\n", upgrade_headers), 431},
      {"an upgrade on a long path, 1536 bytes",
       request_of_size(1536, "GET " + long_path + " HTTP/1.1\r\n", upgrade_headers), 101},
      {"an upgrade on a long path, 1537 bytes",
       request_of_size(1537, "GET " + long_path + " HTTP/1.1\r\n", upgrade_headers), 431},
  };
  LocalServer server(state_, {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawPeer peer(server.port());
    ASSERT_TRUE(peer.write(c.request));
    EXPECT_EQ(peer.read_status(), c.status) << peer.response_head();
  }
}

// Scrolls that are counted; the first one holds the loop until the test lets
// it go, so the test knows what has been handled when it acts.
class GatedScrolls final : public platform::InputSynthesizer {
 public:
  void move_relative(double, double) override {}
  void click(platform::MouseButton) override {}
  void double_click() override {}
  void press_button(platform::MouseButton) override {}
  void release_button(platform::MouseButton) override {}
  void press_key(const std::string&) override {}
  void type_text(const std::string&) override {}
  void key_chord(const std::vector<std::string>&) override {}
  void scroll_horizontal(std::int64_t) override {}
  void scroll(std::int64_t) override {
    std::unique_lock l(m_);
    if (++scrolls_ == 1) {
      changed_.notify_all();
      changed_.wait(l, [&] { return open_; });
    }
  }
  bool wait_for_first(std::chrono::seconds limit) {
    std::unique_lock l(m_);
    return changed_.wait_for(l, limit, [&] { return scrolls_ > 0; });
  }
  void let_go() {
    std::lock_guard g(m_);
    open_ = true;
    changed_.notify_all();
  }
  int scrolls() {
    std::lock_guard g(m_);
    return scrolls_;
  }

 private:
  std::mutex m_;
  std::condition_variable changed_;
  int scrolls_ = 0;
  bool open_ = false;
};

// Whether this process holds the server's end of the connection from
// `client_port` to `server_port` in CLOSE_WAIT: the peer's end of stream has
// arrived (and with it everything sent before).
bool server_saw_end_of_stream(std::uint16_t server_port, std::uint16_t client_port) {
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto port_of = [](const std::string& address) {
      return static_cast<std::uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
    };
    if (port_of(local) == server_port && port_of(remote) == client_port && state == "08") return true;
  }
  return false;
}

constexpr int FLOOD = 1000;

std::string scroll_flood() {
  std::string out;
  for (int i = 0; i < FLOOD; ++i) out += client_frame(R"({"type": "MOUSE_SCROLL", "clicks": -3})");
  return out;
}

TEST_F(InProcess, InputQueuedByAPeerThatHasGoneIsDroppedWithOneRecord) {
  GatedScrolls input;
  LocalServer server(state_, {}, &input);
  RawPeer peer(server.port());
  ASSERT_EQ(peer.authenticate(PIN), SUCCESS);
  const std::uint16_t client_port = peer.local_port();
  ASSERT_TRUE(peer.write(scroll_flood()));
  ASSERT_TRUE(input.wait_for_first(20s));
  const auto held_from = Clock::now();
  // The peer leaves while its first scroll is being made; the rest of its
  // messages have all arrived.
  peer.close();
  ASSERT_TRUE(eventually([&] { return server_saw_end_of_stream(server.port(), client_port); }));
  // The server looks for a hang-up at a message boundary once a millisecond
  // of handling has passed since it last looked (before this scroll): the
  // scroll is held that long at least.
  while (Clock::now() < held_from + 2ms) std::this_thread::yield();
  input.let_go();
  const std::string dropped = "[INFO] Dropped " + std::to_string(FLOOD - 1) + " queued messages from " +
                              peer_text(client_port) + ": the client has gone.";
  const std::string closed = "Connection closed by " + peer_text(client_port);
  ASSERT_TRUE(logged(closed));
  ASSERT_TRUE(logged(dropped)) << log_text();
  EXPECT_LT(log_text().find(dropped), log_text().find(closed));
  EXPECT_EQ(input.scrolls(), 1) << "no input after the peer had gone";
}

TEST_F(InProcess, AStopDropsTheInputStillQueuedWithOneRecord) {
  GatedScrolls input;
  auto server = std::make_unique<LocalServer>(state_, ServerLimits{}, &input);
  RawPeer peer(server->port());
  ASSERT_EQ(peer.authenticate(PIN), SUCCESS);
  ASSERT_TRUE(peer.write(scroll_flood()));
  ASSERT_TRUE(input.wait_for_first(20s));
  // The stop is asked for while the first scroll is being made.
  server->close();
  input.let_go();
  const Outcome got = read_to_end(peer);  // answers the close at once
  EXPECT_EQ(got.close_code, 1001);
  peer.close();
  server.reset();
  EXPECT_EQ(input.scrolls(), 1) << "no input once the stop was asked for";
  EXPECT_TRUE(logged("[INFO] Dropped " + std::to_string(FLOOD - 1) + " queued messages from " +
                     peer_text(peer.local_port()) + ": the server is stopping."))
      << log_text();
}

// The resident set of a process, "VmRSS" now or "VmHWM" at its peak, in KiB.
long memory_kib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

HeadlessBridge::Options null_backend() {
  HeadlessBridge::Options options;
  options.secret = PIN;
  options.extra_env = {"KB_INPUT_BACKEND=null", "DISPLAY", "WAYLAND_DISPLAY"};
  return options;
}

TEST(HostileLan, UnfinishedMessagesBeforeAuthenticationHoldLittleMemory) {
  HeadlessBridge bridge(null_backend());
  ASSERT_NE(bridge.port(), 0);
  const pid_t pid = bridge.process().pid();
  const long before = memory_kib(pid, "VmRSS");
  ASSERT_GT(before, 0);
  // 256 connections, 16 from each of 16 addresses (all that may wait
  // unauthenticated), each sending just under 1 MiB of a message it never
  // finishes, all held open to the end.
  const std::string unfinished = fragments(std::string((1 << 20) - 4096, 'x'), 64 * 1024, false);
  std::vector<std::unique_ptr<RawPeer>> crowd;
  int upgraded = 0;
  for (int i = 0; i < 256; ++i) {
    const std::string from = "127.3.0." + std::to_string(i / 16 + 1);
    auto peer = std::make_unique<RawPeer>(bridge.port(), from, static_cast<std::uint16_t>(23000 + i));
    if (!peer->write(upgrade_request()) || peer->read_status() != 101) continue;
    ++upgraded;
    peer->write(unfinished);  // refused part-way once the server closes
    crowd.push_back(std::move(peer));
  }
  EXPECT_EQ(upgraded, 256);
  // Each is closed as too large, once the server has read what it holds.
  for (auto& peer : crowd) {
    std::optional<ServerFrame> frame;
    while ((frame = peer->read_frame()) && frame->opcode != 8) {
    }
    ASSERT_TRUE(frame) << "no close frame";
    EXPECT_EQ(frame->close_code(), 1009);
  }
  const long peak = memory_kib(pid, "VmHWM");
  RecordProperty("rss_before_kib", std::to_string(before));
  RecordProperty("rss_peak_kib", std::to_string(peak));
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer holds freed memory back, so RSS says nothing there
  EXPECT_LE(peak - before, 32 * 1024) << "from " << before << " KiB to a peak of " << peak << " KiB";
#endif
}

TEST(HostileLan, SigtermMidFloodStopsAtTheNextMessageAndSaysWhatItDropped) {
  Xvfb xvfb;
  HeadlessBridge::Options options;
  options.secret = PIN;
  options.extra_env = {"DISPLAY=" + xvfb.display(), "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "KB_INPUT_BACKEND"};
  HeadlessBridge bridge(options);
  ASSERT_NE(bridge.port(), 0);
  RawPeer peer(bridge.port());
  ASSERT_EQ(peer.authenticate(PIN), SUCCESS);
  // The heaviest scrolls, with a key press after the first one: its answer
  // says the flood is being worked through.
  const std::string heavy = client_frame(R"({"type": "MOUSE_SCROLL", "clicks": 10000})");
  std::string flood = heavy + client_frame(R"({"type": "KEY_INPUT", "action": "press", "key": ""})");
  for (int i = 0; i < 400; ++i) flood += heavy;
  ASSERT_TRUE(peer.write(flood));
  const auto answer = peer.read_frame();
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->payload, R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})");
  const auto asked = Clock::now();
  bridge.process().send_signal(SIGTERM);
  // The stop is bounded at 0.7 s; the margin here is for a loaded machine.
  const auto status = bridge.process().wait(20s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  ASSERT_TRUE(status) << "still running long after SIGTERM";
  EXPECT_EQ(*status, 0);
  RecordProperty("stop_ms", std::to_string(took.count()));
  EXPECT_LT(took, 10s);
  const std::string log = bridge.log();
  const auto dropped = log.find("queued messages from " + peer_text(peer.local_port()) + ": the server is stopping.");
  EXPECT_NE(dropped, std::string::npos) << log;
  const auto stopped = log.rfind("Server stopped.");
  ASSERT_NE(stopped, std::string::npos) << log;
  EXPECT_LT(dropped, stopped);
  EXPECT_EQ(log.find('\n', stopped), log.size() - 1) << "the last record";
}

}  // namespace
}  // namespace kb::test
