// The sealed sign-in inside ClientSession, without a socket: the page's side
// is seal::Spake2 as role A. The PIN and the admin password sign in; every
// way of not finishing the exchange is one failed attempt under the "AUTH"
// throttle, with the same records.
#include "service/auth_throttle.h"
#include "service/bridge_state.h"
#include "service/client_session.h"
#include "service/logging.h"
#include "tests/fakes/recording_replies.h"
#include "tests/fakes/recording_synthesizer.h"
#include "tests/support/test_support.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace kb {
namespace {

const std::string IP = "10.0.0.9";
const std::string SUCCESS = R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})";
const std::string FAIL = R"({"type": "AUTH_RESPONSE", "status": "FAIL", "message": "Incorrect secret"})";

// The page's half of one exchange with `password`.
struct Page {
  explicit Page(const std::string& password)
      : side(seal::Spake2::Role::A, "pin:", seal::BRIDGE_IDENTITY, seal::password_scalar(password),
             seal::PROTOCOL_LABEL) {}
  std::string hello() const {
    return R"({"type": "SEAL_HELLO", "version": 1, "kind": "pin", "share": ")" + seal::to_hex(side.message()) + "\"}";
  }
  // The "SEAL_CONFIRM" for the bridge's reply: the page's confirmation when
  // the bridge's checks out, else 32 zero bytes (as the page sends then).
  std::string confirm(const std::string& reply) {
    const auto msg = boost::json::parse(reply).as_object();
    keys = side.finish(*seal::from_hex(msg.at("share").as_string()));
    const bool bridge_ok = keys && seal::same_bytes(*seal::from_hex(msg.at("confirm").as_string()), keys->confirm_b);
    const auto c = bridge_ok ? keys->confirm_a : seal::Bytes(32, 0);
    return R"({"type": "SEAL_CONFIRM", "confirm": ")" + seal::to_hex(c) + "\"}";
  }
  seal::Spake2 side;
  std::optional<seal::Keys> keys;
};

class SealedSignIn : public ::testing::Test {
 public:
  SealedSignIn() {
    log::setup(dir.path() / "server.log");
    state.set_shared_secret("24681357");
  }
  ~SealedSignIn() override { log::setup_console_only(); }

  ClientSession::Step send(const std::string& text) {
    replies.sent.clear();
    return session->on_message(text, false, replies);
  }
  // A fresh session and throttle.
  void restart() {
    throttle = AuthThrottle({.free_failures = 0, .address_interval = std::chrono::hours(1)});
    session = std::make_unique<ClientSession>(Peer{IP, 40000}, state, services, &throttle);
    last = {};
  }
  std::size_t log_count(const std::string& text) const {
    const std::string log = test::read_file(dir.path() / "server.log");
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // Whether the address's next attempt would wait: a failure was recorded
  // (one free failure, then one attempt an hour).
  bool failure_recorded() {
    const auto now = AuthThrottle::Clock::now();
    return throttle.try_acquire(IP, now) > now;
  }

  test::TempDir dir;
  BridgeState state;
  test::RecordingSynthesizer input;
  Services services{&input, nullptr, platform::Os::linux};
  AuthThrottle throttle{{.free_failures = 0, .address_interval = std::chrono::hours(1)}};
  std::unique_ptr<ClientSession> session = std::make_unique<ClientSession>(Peer{IP, 40000}, state, services, &throttle);
  test::RecordingReplies replies;
  ClientSession::Step last;
};

TEST_F(SealedSignIn, ThePinOrTheAdminPasswordSignsInWithKeysBothSidesShare) {
  for (const auto& [admin, password] : {std::pair{"", "24681357"}, std::pair{"open sesame", "open sesame"}}) {
    state.set_admin_password(admin);
    ClientSession s({IP, 40001}, state, services, &throttle);
    Page page(password);
    replies.sent.clear();
    EXPECT_FALSE(s.on_message(page.hello(), false, replies).close);
    ASSERT_EQ(replies.sent.size(), 1u);
    EXPECT_TRUE(s.exchange_pending());
    const std::string confirm = page.confirm(replies.sent[0]);
    replies.sent.clear();
    const auto step = s.on_message(confirm, false, replies);
    EXPECT_TRUE(s.authenticated()) << password;
    EXPECT_TRUE(step.notify_connected);
    ASSERT_TRUE(step.seal && page.keys);
    EXPECT_EQ(step.seal->page_to_bridge, seal::traffic_keys(page.keys->Ke).page_to_bridge);
    EXPECT_EQ(replies.sent, std::vector<std::string>{SUCCESS});
  }
  EXPECT_FALSE(failure_recorded());
  EXPECT_EQ(log_count("successfully authenticated."), 2u);
}

TEST_F(SealedSignIn, AWrongSecretIsRefusedWith4001AndCountedOnce) {
  state.set_admin_password("open sesame");
  Page page("24681357");  // the PIN no longer counts once an admin password is set
  send(page.hello());
  const auto step = send(page.confirm(replies.sent.at(0)));
  EXPECT_TRUE(step.close);
  EXPECT_EQ(step.code, 4001);
  EXPECT_FALSE(step.seal);
  EXPECT_EQ(replies.sent, std::vector<std::string>{FAIL});
  EXPECT_FALSE(session->authenticated());
  EXPECT_TRUE(failure_recorded());
  EXPECT_EQ(log_count("Failed authentication attempt from ('10.0.0.9', 40000)."), 1u);
}

// Each ends the exchange without a sign-in: a failure is recorded.
TEST_F(SealedSignIn, EveryUnfinishedExchangeIsAFailedAttempt) {
  struct Case {
    const char* name;
    std::function<void(SealedSignIn&, Page&)> run;
    std::uint16_t close_code;  // of the last step, 0 for none
  };
  const Case cases[] = {
      {"hung up after the hello", [](SealedSignIn& t, Page& p) { t.send(p.hello()); t.session->on_closed(1006, ""); }, 0},
      {"a second hello", [](SealedSignIn& t, Page& p) { t.send(p.hello()); t.last = t.send(p.hello()); }, 4001},
      {"a share that is no point", [](SealedSignIn& t, Page&) {
         t.last = t.send(R"({"type": "SEAL_HELLO", "version": 1, "kind": "pin", "share": ")" + std::string(130, '0') + "\"}");
       }, 4001},
      {"another version", [](SealedSignIn& t, Page& p) {
         std::string hello = p.hello();
         hello.replace(hello.find("\"version\": 1"), 12, "\"version\": 2");
         t.last = t.send(hello);
       }, 4001},
      {"an unknown kind", [](SealedSignIn& t, Page& p) {
         std::string hello = p.hello();
         hello.replace(hello.find("\"pin\""), 5, "\"key\"");
         t.last = t.send(hello);
       }, 4001},
      {"a confirmation that is not hexadecimal", [](SealedSignIn& t, Page& p) {
         t.send(p.hello());
         t.last = t.send(R"({"type": "SEAL_CONFIRM", "confirm": "zz"})");
       }, 4001},
      // The peer has the bridge's confirmation to test its guess against:
      // whatever it sends instead of its own confirmation counts.
      {"another message after the hello", [](SealedSignIn& t, Page& p) {
         t.send(p.hello());
         t.last = t.send(R"({"type": "NOPE"})");
       }, 4001},
      {"malformed JSON after the hello", [](SealedSignIn& t, Page& p) {
         t.send(p.hello());
         t.last = t.send("{not json");
       }, 4001},
      {"the right AUTH after the hello", [](SealedSignIn& t, Page& p) {
         t.send(p.hello());
         t.last = t.send(R"({"type": "AUTH", "secret": "24681357"})");
       }, 4001},
      {"ended without a close (a message over the limit, a cut)", [](SealedSignIn& t, Page& p) {
         t.send(p.hello());
         t.session->finish();
       }, 0},
  };
  for (const auto& c : cases) {
    restart();
    Page page("24681357");
    c.run(*this, page);
    EXPECT_EQ(last.code, c.close_code) << c.name;
    EXPECT_FALSE(session->authenticated()) << c.name;
    EXPECT_TRUE(failure_recorded()) << c.name;
    session->on_closed(1000, "");
    session->finish();
  }
  // Each counted once, whatever followed.
  EXPECT_EQ(log_count("Failed authentication attempt from ('10.0.0.9', 40000)."), std::size(cases));
}

TEST_F(SealedSignIn, AConfirmationWithoutAHelloIsAnUnauthenticatedRequest) {
  const auto step = send(R"({"type": "SEAL_CONFIRM", "confirm": "00"})");
  EXPECT_EQ(step.code, 4000);
  EXPECT_TRUE(replies.sent.empty());
}

TEST_F(SealedSignIn, AHelloWaitsForItsTurnLikeAnAuth) {
  throttle.record_failure(IP, AuthThrottle::Clock::now());
  Page page("24681357");
  EXPECT_TRUE(send(page.hello()).wait_until);
  EXPECT_TRUE(replies.sent.empty());
  throttle.record_success(IP);
  replies.sent.clear();
  session->resume(replies);
  ASSERT_EQ(replies.sent.size(), 1u);
  EXPECT_NE(replies.sent[0].find("SEAL_REPLY"), std::string::npos);
  send(page.confirm(replies.sent[0]));
  EXPECT_TRUE(session->authenticated());
}

}  // namespace
}  // namespace kb
