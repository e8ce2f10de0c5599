// ClientSession on its own, without a socket: message sequences in each
// phase of a connection, with the steps the session asks of the connection,
// its replies, the synthesizer calls and the connection observers, and the
// events that come late or out of order (a power command that completes after
// the peer left, an "AUTH" turn that comes for a closed connection).
#include "service/auth_throttle.h"
#include "service/bridge_state.h"
#include "service/client_session.h"
#include "service/logging.h"
#include "platform/process_launcher.h"
#include "tests/fakes/recording_observers.h"
#include "tests/fakes/recording_replies.h"
#include "tests/fakes/recording_synthesizer.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kb {
namespace {

using namespace std::chrono_literals;

constexpr const char* PIN = "24681357";
const std::string AUTH = R"({"type": "AUTH", "secret": "24681357"})";
const std::string SUCCESS = R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})";
const std::string FAIL = R"({"type": "AUTH_RESPONSE", "status": "FAIL", "message": "Incorrect secret"})";
const std::string INVALID = R"({"type": "ERROR", "message": "Invalid JSON format"})";
const std::string LOCK = R"({"type": "POWER", "action": "lock"})";
const std::string LOCKED = R"({"type": "POWER_RESPONSE", "status": "SUCCESS", "action": "lock"})";

// One thing that happens to the session, as the connection would make it
// happen.
struct Event {
  enum Kind { message, binary, resume, power_done, power_failed, closed, notify, finish, forget_server, password };
  Kind kind;
  std::string text = {};
};
Event msg(std::string text) { return {Event::message, std::move(text)}; }
Event bin(std::string text) { return {Event::binary, std::move(text)}; }
// The "AUTH" held back may go now: the address's earlier failure is
// forgotten, then resume() is called, as when the wait's timer fires.
const Event TURN{Event::resume};
const Event POWER_DONE{Event::power_done};
const Event POWER_FAILED{Event::power_failed, "lock: No such file or directory"};
Event closed(std::string reason = {}) { return {Event::closed, std::move(reason)}; }
const Event NOTIFY{Event::notify};
const Event FINISH{Event::finish};
const Event FORGET_SERVER{Event::forget_server};
Event password(std::string text) { return {Event::password, std::move(text)}; }

struct Case {
  std::string name;
  // Whether a failed "AUTH" from this address came just before, so that an
  // "AUTH" waits for its turn.
  bool throttled;
  std::vector<Event> events;
  // In order: "step: ..." for what each call asks of the connection, "reply:
  // ..." for each reply, "input: ..." for synthesizer calls, "throws: ..."
  // for a failure (the connection then ends through on_failure), and
  // "connected IP" / "disconnected IP" from the observers.
  std::vector<std::string> trace;
};

std::string step_text(const ClientSession::Step& s) {
  std::string out = "step:";
  if (s.close) out += " close " + std::to_string(s.code) + " " + s.reason;
  if (s.notify_connected) out += " notify";
  if (s.wait_until) out += " wait";
  if (s.power_action) out += " power " + *s.power_action;
  return out == "step:" ? "step: read on" : out;
}

const std::string IP = "10.0.0.7";

class ClientSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { log::setup(dir_ / "server.log"); }
  void TearDown() override { log::setup_console_only(); }

  // Each case on a fresh bridge state holding the PIN, with connection
  // events that record.
  std::vector<std::string> run(const Case& c) {
    observers_ = std::make_unique<test::RecordingObservers>();
    observers_->state->set_shared_secret(PIN);
    AuthThrottle throttle({.free_failures = 1, .address_interval = std::chrono::hours(1)});
    if (c.throttled) throttle.record_failure(IP, AuthThrottle::Clock::now());
    Services services{&input_, nullptr, platform::Os::linux};
    ClientSession session({IP, 40000}, *observers_->state, services, &throttle, &observers_->events);
    session.begin();
    trace_.clear();
    for (const auto& e : c.events) {
      switch (e.kind) {
        case Event::message:
        case Event::binary:
          call([&] { return session.on_message(e.text, e.kind == Event::binary, replies_); }, session);
          break;
        case Event::resume:
          throttle.record_success(IP);
          call([&] { return session.resume(replies_); }, session);
          break;
        case Event::power_done:
          call([&] { return session.power_finished(nullptr, replies_); }, session);
          break;
        case Event::power_failed:
          call([&] { return session.power_finished(std::make_exception_ptr(platform::LaunchError(e.text)), replies_); },
               session);
          break;
        case Event::closed:
          session.on_closed(1006, e.text);
          break;
        case Event::notify:
          session.notify_connected();
          break;
        case Event::finish:
          session.finish();
          break;
        case Event::forget_server:
          observers_->forget_server();
          break;
        case Event::password:
          observers_->state->set_admin_password(e.text);
          break;
      }
      collect();
    }
    return trace_;
  }

  std::string log_text() const { return test::read_file(dir_ / "server.log"); }

 private:
  void call(const std::function<ClientSession::Step()>& f, ClientSession& session) {
    try {
      trace_.push_back(step_text(f()));
    } catch (const std::exception& e) {
      trace_.push_back(std::string("throws: ") + e.what());
      session.on_failure(e);
    }
  }
  // What the call sent and injected, after its step.
  void collect() {
    for (auto& r : replies_.sent) trace_.push_back("reply: " + r);
    replies_.sent.clear();
    for (auto& i : input_.calls) trace_.push_back("input: " + i);
    input_.calls.clear();
    for (auto& o : observers_->calls) trace_.push_back(o);
    observers_->calls.clear();
  }

  test::TempDir dir_;
  std::unique_ptr<test::RecordingObservers> observers_;
  test::RecordingSynthesizer input_;
  test::RecordingReplies replies_;
  std::vector<std::string> trace_;
};

TEST_F(ClientSessionTest, BeforeAuthentication) {
  const std::vector<Case> cases = {
      {"malformed JSON is answered and the connection stays unauthenticated", false,
       {msg("{not json"), msg(AUTH), NOTIFY},
       {"step: read on", "reply: " + INVALID, "step: notify", "reply: " + SUCCESS, "connected " + IP}},
      {"a pointer message first closes with 4000 and no reply", false,
       {msg(R"({"type": "MOUSE_MOVE", "dx": 5})"), FINISH},
       {"step: close 4000 Authentication required"}},
      {"no type, or a null type, is not an AUTH", false,
       {msg(R"({"secret": "24681357"})")},
       {"step: close 4000 Authentication required"}},
      {"null type", false, {msg(R"({"type": null})")}, {"step: close 4000 Authentication required"}},
      {"a power message runs nothing before authentication", false,
       {msg(LOCK)}, {"step: close 4000 Authentication required"}},
      {"a wrong secret is refused, then closed with 4001", false,
       {msg(R"({"type": "AUTH", "secret": "00000000"})"), FINISH},
       {"step: close 4001 Authentication failed", "reply: " + FAIL}},
      {"the right digits as a number are refused", false,
       {msg(R"({"type": "AUTH", "secret": 24681357})")},
       {"step: close 4001 Authentication failed", "reply: " + FAIL}},
      {"an admin password replaces the shared secret", false,
       {password("open sesame"), msg(AUTH)},
       {"step: close 4001 Authentication failed", "reply: " + FAIL}},
      {"the admin password is accepted", false,
       {password("open sesame"), msg(R"({"type": "AUTH", "secret": "open sesame"})"), NOTIFY},
       {"step: notify", "reply: " + SUCCESS, "connected " + IP}},
      {"a document that is not an object ends the connection; no observer", false,
       {msg("[1, 2]"), FINISH},
       {"throws: message is a JSON array, not an object"}},
      {"binary JSON is read like text", false,
       {bin(AUTH), NOTIFY}, {"step: notify", "reply: " + SUCCESS, "connected " + IP}},
      {"a binary message that is not UTF-8 ends the connection", false,
       {bin("\xff\xfe"), FINISH}, {"throws: binary message is not valid UTF-8"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c), c.trace) << c.name;
}

TEST_F(ClientSessionTest, AfterAuthentication) {
  const std::vector<Case> cases = {
      {"a second AUTH is an unknown type and changes nothing", false,
       {msg(AUTH), NOTIFY, msg(R"({"type": "AUTH", "secret": "wrong"})"), FINISH},
       {"step: notify", "reply: " + SUCCESS, "connected " + IP, "step: read on", "disconnected " + IP}},
      {"pointer messages are injected and not answered", false,
       {msg(AUTH), msg(R"({"type": "MOUSE_MOVE", "dx": 3, "dy": -4})"), msg(R"({"type": "MOUSE_CLICK"})"),
        msg(R"({"type": "MOUSE_SCROLL", "clicks": 2})")},
       {"step: notify", "reply: " + SUCCESS, "step: read on", "input: move(3,-4)", "step: read on",
        "input: click(left)", "step: read on", "input: scroll(2)"}},
      {"a key message without an action is answered as a press", false,
       {msg(AUTH), msg(R"({"type": "KEY_INPUT", "key": "a"})")},
       {"step: notify", "reply: " + SUCCESS, "step: read on",
        R"(reply: {"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})", "input: press(a)"}},
      {"an unknown power action is answered and runs nothing", false,
       {msg(AUTH), msg(R"({"type": "POWER", "action": "hibernate"})"), msg(R"({"type": "POWER"})")},
       {"step: notify", "reply: " + SUCCESS, "step: read on",
        R"(reply: {"type": "ERROR", "message": "Unknown power action: hibernate"})", "step: read on",
        R"(reply: {"type": "ERROR", "message": "Unknown power action: "})"}},
      {"a power action is handed out and answered once it has run", false,
       {msg(AUTH), msg(LOCK), POWER_DONE},
       {"step: notify", "reply: " + SUCCESS, "step: power lock", "step: read on", "reply: " + LOCKED}},
      {"a power command that cannot start ends the connection; one disconnection", false,
       {msg(AUTH), NOTIFY, msg(LOCK), POWER_FAILED, FINISH, FINISH},
       {"step: notify", "reply: " + SUCCESS, "connected " + IP, "step: power lock",
        "throws: lock: No such file or directory", "disconnected " + IP}},
      {"a member that cannot be converted ends the connection", false,
       {msg(AUTH), msg(R"({"type": "MOUSE_MOVE", "dx": "far"})"), FINISH},
       {"step: notify", "reply: " + SUCCESS, "throws: could not convert 'far' to a number",
        "disconnected " + IP}},
      {"unknown types are not answered", false,
       {msg(AUTH), msg(R"({"type": "HELLO"})"), msg(R"({"type": 5})")},
       {"step: notify", "reply: " + SUCCESS, "step: read on", "step: read on"}},
      {"a new secret counts for later AUTHs only", false,
       {msg(AUTH), password("open sesame"), msg(R"({"type": "MOUSE_CLICK", "button": "right"})")},
       {"step: notify", "reply: " + SUCCESS, "step: read on", "input: click(right)"}},
      {"after a stop from the window nobody is told of the end", false,
       {msg(AUTH), NOTIFY, FORGET_SERVER, FINISH},
       {"step: notify", "reply: " + SUCCESS, "connected " + IP}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c), c.trace) << c.name;
}

TEST_F(ClientSessionTest, WaitsAndEventsOutOfOrder) {
  const std::vector<Case> cases = {
      {"an AUTH from a failing address waits, then is evaluated when its turn comes", true,
       {msg(AUTH), TURN, NOTIFY, FINISH},
       {"step: wait", "step: notify", "reply: " + SUCCESS, "connected " + IP, "disconnected " + IP}},
      {"a held AUTH, once accepted, admits the messages after it", true,
       {msg(AUTH), TURN, msg(R"({"type": "MOUSE_MOVE", "dx": 1})")},
       {"step: wait", "step: notify", "reply: " + SUCCESS, "step: read on", "input: move(1,0)"}},
      {"a close during the wait for the AUTH turn: nothing evaluated, no observer", true,
       {msg(AUTH), closed(), FINISH},
       {"step: wait"}},
      {"an AUTH turn that comes for a closed connection evaluates nothing", true,
       {msg(AUTH), closed(), TURN, NOTIFY, FINISH},
       {"step: wait", "step: read on"}},
      {"a power command that completes after the peer left sends nothing", false,
       {msg(AUTH), NOTIFY, msg(LOCK), closed(), POWER_DONE, FINISH},
       {"step: notify", "reply: " + SUCCESS, "connected " + IP, "step: power lock", "step: read on",
        "disconnected " + IP}},
      {"a power failure that arrives after the peer left is not reported", false,
       {msg(AUTH), msg(LOCK), closed(), POWER_FAILED, FINISH},
       {"step: notify", "reply: " + SUCCESS, "step: power lock", "step: read on", "disconnected " + IP}},
      {"a message read after the close changes nothing", false,
       {msg(AUTH), closed(), msg(R"({"type": "MOUSE_MOVE", "dx": 1})"), msg(AUTH), FINISH},
       {"step: notify", "reply: " + SUCCESS, "step: read on", "step: read on", "disconnected " + IP}},
      {"an acceptance the peer never saw: no connection, one disconnection", false,
       {msg(AUTH), closed(), NOTIFY, FINISH, FINISH},
       {"step: notify", "reply: " + SUCCESS, "disconnected " + IP}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c), c.trace) << c.name;
}

TEST_F(ClientSessionTest, RecordsOfOneConnection) {
  run({"", false,
       {msg("{"), msg(AUTH), msg(R"({"type": "HELLO"})"), closed("bye"), FINISH},
       {}});
  const std::string peer = "('" + IP + "', 40000)";
  const std::vector<std::string> records = {
      "[INFO] New connection attempt from " + peer,
      "[WARNING] Malformed JSON received from " + peer,
      "[INFO] Client " + peer + " successfully authenticated.",
      "[WARNING] Unknown message type HELLO from " + peer,
      "[INFO] Connection closed by " + peer + " (code: 1006, reason: bye)",
  };
  const std::string log = log_text();
  std::size_t at = 0;
  for (const auto& r : records) {
    at = log.find(r, at);
    ASSERT_NE(at, std::string::npos) << r << "\n" << log;
  }
}

}  // namespace
}  // namespace kb
