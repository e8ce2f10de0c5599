// The touchpad page's sign-ins without typing the PIN: a remembered pairing,
// a PIN kept by an older version, the one-time link and a link with the PIN.
#include "tests/web/browser_touchpad_fixture.h"

namespace kb::test {
namespace {

TEST_F(BrowserTouchpad, RememberingPairsTheBrowserWhichThenConnectsWithoutThePin) {
  forget_remembered();
  {
    BrowserPage other(*browser_);
    other.open(bridge_->url());
    other.click("#remember");
    EXPECT_EQ(other.eval("document.getElementById('remember-note').hidden"), false) << "what is kept is said";
    other.click("#secret");
    other.insert_text(bridge_->secret());
    other.click("#connect");
    ASSERT_TRUE(other.wait_for("document.body.dataset.state === 'connected'"));
    ASSERT_TRUE(other.wait_for("localStorage.getItem('kelvoro.device') !== null"));
    EXPECT_EQ(other.eval("localStorage.getItem('kelvoro.secret')"), nullptr) << "the PIN is never kept";
    EXPECT_EQ(other.text("localStorage.getItem('kelvoro.device')").find(bridge_->secret()), std::string::npos);
  }
  EXPECT_TRUE(eventually([] { return bridge_->log().find("Paired a new device with") != std::string::npos; }));
  BrowserPage again(*browser_);
  again.open(bridge_->url());
  EXPECT_TRUE(again.wait_for("document.body.dataset.state === 'connected'")) << "no typing this time";
  EXPECT_EQ(again.eval("kbStats.sealed"), true);
  again.click("#disconnect");
  ASSERT_TRUE(again.wait_for("!document.getElementById('login').hidden"));
  again.click("#remember");  // untick: forgotten
  EXPECT_EQ(again.eval("localStorage.getItem('kelvoro.device')"), nullptr);
}

TEST_F(BrowserTouchpad, APinKeptByAnOlderVersionSignsInOnceAndIsReplacedByAPairing) {
  forget_remembered();
  page_->eval("localStorage.setItem('kelvoro.secret', '" + bridge_->secret() + "')");
  BrowserPage other(*browser_);
  other.open(bridge_->url());
  ASSERT_TRUE(other.wait_for("document.body.dataset.state === 'connected'"));
  ASSERT_TRUE(other.wait_for("localStorage.getItem('kelvoro.device') !== null"));
  EXPECT_EQ(other.eval("localStorage.getItem('kelvoro.secret')"), nullptr);
  forget_remembered();
}

// The one-time code the bridge shows last (on its console).
std::string last_one_time_code(PageBridge& bridge) {
  const std::string out = bridge.process().out();
  const std::string label = "#code=";
  const auto at = out.rfind(label);
  return at == std::string::npos ? "" : out.substr(at + label.size(), out.find('\n', at) - at - label.size());
}

TEST_F(BrowserTouchpad, TheQrsOneTimeLinkConnectsOnceAndLeavesNothingWorthKeeping) {
  forget_remembered();
  const std::string code = last_one_time_code(*bridge_);
  ASSERT_EQ(code.size(), 10u) << bridge_->process().out();
  {
    BrowserPage other(*browser_);
    other.open(bridge_->url() + "#code=" + code);
    ASSERT_TRUE(other.wait_for("document.body.dataset.state === 'connected'"))
        << other.text("document.getElementById('state').textContent");
    EXPECT_EQ(other.eval("kbStats.sealed"), true);
    EXPECT_EQ(other.text("location.href"), bridge_->url());
    for (const auto& url : other.history()) EXPECT_EQ(url.find(code), std::string::npos) << url;
    EXPECT_EQ(other.eval("localStorage.length"), 0) << "nothing is remembered unless asked";
  }
  // What the browser may have kept of the link is spent.
  BrowserPage later(*browser_);
  later.open(bridge_->url() + "#code=" + code);
  ASSERT_TRUE(later.wait_for("document.body.dataset.state === 'failed' && !document.getElementById('login').hidden"));
  EXPECT_EQ(later.text("document.getElementById('login-error').textContent"),
            "This link was used already or has expired. Type the PIN.");
  EXPECT_TRUE(eventually([&] { return last_one_time_code(*bridge_) != code; })) << "a new code is shown";
}

TEST_F(BrowserTouchpad, ALinkWithThePinConnectsAndTheAddressKeepsNoPin) {
  forget_remembered();
  struct LinkCase {
    std::string pin;  // as the link carries it
    bool right;
  };
  // "%32" is "2": the link's PIN is percent-decoded.
  for (const auto& c : {LinkCase{"%32" + bridge_->secret().substr(1), true}, LinkCase{"00000000", false}}) {
    SCOPED_TRACE(c.pin);
    BrowserPage other(*browser_);
    other.open(bridge_->url() + "#pin=" + c.pin);
    if (c.right) {
      ASSERT_TRUE(other.wait_for("document.body.dataset.state === 'connected'"))
          << other.text("document.getElementById('state').textContent");
      EXPECT_EQ(other.eval("document.getElementById('remote').hidden"), false);
      EXPECT_EQ(other.eval("localStorage.length"), 0) << "nothing is remembered unless asked";
    } else {
      ASSERT_TRUE(
          other.wait_for("document.body.dataset.state === 'failed' && !document.getElementById('login').hidden"));
      EXPECT_EQ(other.text("document.getElementById('login-error').textContent"), "Wrong PIN or password.");
      EXPECT_EQ(other.eval("document.getElementById('secret').offsetParent !== null"), true) << "the PIN field shows";
    }
    EXPECT_EQ(other.eval("document.getElementById('remember').checked"), false);
    EXPECT_EQ(other.text("location.href"), bridge_->url());
    const auto entries = other.history();
    ASSERT_FALSE(entries.empty());
    for (const auto& url : entries) EXPECT_EQ(url.find("pin"), std::string::npos) << url;
  }
}

}  // namespace
}  // namespace kb::test
