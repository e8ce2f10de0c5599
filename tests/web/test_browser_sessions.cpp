// The touchpad page's session over time: text typed while disconnected, a
// reload, and a link opened while the page is open.
#include "tests/web/browser_touchpad_fixture.h"

namespace kb::test {
namespace {

TEST_F(BrowserTouchpad, TextTypedWhileDisconnectedIsSentWhenTheBridgeIsBack) {
  ASSERT_TRUE(connected());
  page_->click("#text");
  window_->clear();
  page_->insert_text("one ");
  EXPECT_EQ(window_->typed(4, 15s), "one ");
  bridge_->stop();
  ASSERT_TRUE(page_->wait_for("document.body.dataset.state === 'retrying'"));
  // The pad says so, greyed, with a way to try again at once.
  EXPECT_EQ(page_->eval("document.getElementById('pad-state').hidden"), false);
  EXPECT_EQ(page_->text("document.getElementById('pad-state-text').textContent"), "Reconnecting…");
  EXPECT_EQ(page_->eval("document.getElementById('retry').offsetParent !== null"), true);
  page_->insert_text("two ");
  EXPECT_EQ(page_->eval("document.getElementById('text').hasAttribute('data-unsent')"), true);
  EXPECT_EQ(page_->text("document.getElementById('unsent').textContent"),
            "Not connected: what you type is sent when the connection is back.");
  bridge_->start();
  page_->tap(page_->center_of("#retry"));
  ASSERT_TRUE(connected());
  EXPECT_TRUE(page_->wait_for("document.getElementById('unsent').hidden"));
  page_->click("#text");
  page_->insert_text("three");
  EXPECT_EQ(window_->typed(13, 15s), "one two three");
  EXPECT_EQ(field(), "one two three");
  EXPECT_EQ(page_->eval("document.getElementById('pad-state').hidden"), true);
  page_->key("Enter", 13);
  EXPECT_EQ(window_->typed(14, 15s), "one two three\n");
}

TEST_F(BrowserTouchpad, AReloadKeepsTheSessionUntilDisconnect) {
  ASSERT_TRUE(connected());
  forget_remembered();
  // The tab keeps a key of its own once the bridge paired it, never the PIN.
  ASSERT_TRUE(page_->wait_for("sessionStorage.getItem('kelvoro.session') !== null"));
  EXPECT_EQ(page_->text("sessionStorage.getItem('kelvoro.session')").find(bridge_->secret()), std::string::npos);
  page_->reload();
  ASSERT_TRUE(connected()) << "signed in again, nothing typed";
  EXPECT_EQ(page_->eval("localStorage.length"), 0) << "the device keeps nothing unasked";
  page_->click("#disconnect");
  ASSERT_TRUE(page_->wait_for("!document.getElementById('login').hidden"));
  EXPECT_EQ(page_->eval("sessionStorage.getItem('kelvoro.session')"), nullptr);
  page_->reload();
  EXPECT_EQ(page_->eval("document.getElementById('login').hidden"), false);
  EXPECT_EQ(page_->text("document.getElementById('state').textContent"), "Not connected");
  page_->click("#secret");
  page_->insert_text(bridge_->secret());
  page_->click("#connect");
  ASSERT_TRUE(connected());
}

TEST_F(BrowserTouchpad, ALinkOpenedWhileThePageIsOpenSignsInAndCanBeRemembered) {
  forget_remembered();
  BrowserPage other(*browser_);
  other.open(bridge_->url());
  ASSERT_EQ(other.eval("document.getElementById('login').hidden"), false);
  other.eval("location.hash = 'pin=" + bridge_->secret() + "'; 0");
  ASSERT_TRUE(other.wait_for("document.body.dataset.state === 'connected'"))
      << other.text("document.getElementById('state').textContent");
  EXPECT_EQ(other.text("location.href"), bridge_->url());
  for (const auto& url : other.history()) EXPECT_EQ(url.find("pin"), std::string::npos) << url;
  // Offered on the pad, where a link sign-in lands.
  other.click("#tab-settings");
  other.click("#pad-remember");
  ASSERT_TRUE(other.wait_for("localStorage.getItem('kelvoro.device') !== null"));
  EXPECT_EQ(other.eval("localStorage.getItem('kelvoro.secret')"), nullptr) << "the PIN is never kept";
  EXPECT_EQ(other.text("localStorage.getItem('kelvoro.device')"), other.text("sessionStorage.getItem('kelvoro.session')"))
      << "the tab's own key";
  other.click("#pad-remember");
  EXPECT_EQ(other.eval("localStorage.getItem('kelvoro.device')"), nullptr);
  // A wrong PIN by link while signed in: the form says so.
  other.eval("location.hash = 'pin=00000000'; 0");
  ASSERT_TRUE(other.wait_for("document.body.dataset.state === 'failed' && !document.getElementById('login').hidden"));
  EXPECT_TRUE(connected()) << "the first page stays connected";
}

}  // namespace
}  // namespace kb::test
