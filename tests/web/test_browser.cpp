// The touchpad page in a real headless Chromium with touch input, against the
// real bridge injecting into a private Xvfb, where a test window records what
// arrives. One browser, one bridge and one display serve the whole group; the
// cases run in order, as a user would go through the page.
#include "tests/fakes/fake_commands.h"
#include "tests/support/x11_window.h"
#include "tests/support/xvfb.h"
#include "tests/web/chromium.h"
#include "tests/web/web_support.h"

#include <gtest/gtest.h>

#include <csignal>

namespace kb::test {
namespace {

using Events = std::vector<std::string>;

class BrowserTouchpad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::signal(SIGPIPE, SIG_IGN);
    xvfb_ = new Xvfb("1280x1024x24");
    window_ = new X11Window(xvfb_->display());
    // The power buttons reach fakes only: PATH holds nothing else, checked
    // before the bridge starts.
    fakes_ = new FakeCommands;
    for (const char* name : {"shutdown", "reboot", "xdg-screensaver"}) fakes_->add(name);
    if (!fakes_->power_commands_are_fake(fakes_->path())) throw std::runtime_error("PATH would reach real commands");
    bridge_ = new PageBridge({.env = {"PATH=" + fakes_->path(), "DISPLAY=" + xvfb_->display(), "KB_INPUT_BACKEND"}});
    browser_ = new Chromium;
    page_ = new BrowserPage(*browser_);
  }
  static void TearDownTestSuite() {
    delete page_;
    delete browser_;
    delete bridge_;
    delete fakes_;
    delete window_;
    delete xvfb_;
  }

  static bool connected() { return page_->wait_for("document.body.dataset.state === 'connected'", 30s); }
  static BrowserPage::Point pad_point(double fx, double fy) {
    const auto v = page_->eval("(() => { const r = document.getElementById('pad').getBoundingClientRect();"
                               " return [r.x, r.y, r.width, r.height]; })()");
    return {v.at(0).to_number<double>() + fx * v.at(2).to_number<double>(),
            v.at(1).to_number<double>() + fy * v.at(3).to_number<double>()};
  }
  static Events buttons_and_keys(std::size_t count) { return window_->events(count, 15s); }
  // A page opened from here on starts with nothing remembered.
  // (The first page is on the same origin; it shares the storage.)
  static void forget_remembered() { page_->eval("localStorage.clear()"); }

  static inline Xvfb* xvfb_ = nullptr;
  static inline X11Window* window_ = nullptr;
  static inline FakeCommands* fakes_ = nullptr;
  static inline PageBridge* bridge_ = nullptr;
  static inline Chromium* browser_ = nullptr;
  static inline BrowserPage* page_ = nullptr;
};

TEST_F(BrowserTouchpad, ConnectsWithThePin) {
  page_->open(bridge_->url());
  EXPECT_EQ(page_->text("document.getElementById('state').textContent"), "Not connected");
  EXPECT_EQ(page_->text("document.getElementById('secret').inputMode"), "numeric");
  EXPECT_EQ(page_->eval("document.getElementById('remember').checked"), false);
  EXPECT_EQ(page_->eval("document.getElementById('pad') && document.getElementById('remote').hidden"), true);
  page_->click("#secret");
  page_->insert_text(bridge_->secret());
  page_->click("#connect");
  ASSERT_TRUE(connected()) << page_->text("document.getElementById('state').textContent");
  EXPECT_EQ(page_->text("document.getElementById('state').textContent"), "Connected to 127.0.0.1");
  EXPECT_EQ(page_->eval("document.getElementById('remote').hidden"), false);
  EXPECT_EQ(page_->eval("localStorage.length"), 0) << "nothing is remembered unless asked";
  EXPECT_NE(bridge_->log().find("successfully authenticated."), std::string::npos);
  EXPECT_EQ(page_->eval("kbStats.sealed"), true) << "signed in through the exchange, every message sealed";
}

TEST_F(BrowserTouchpad, OneFingerSwipeMovesThePointer) {
  ASSERT_TRUE(connected());
  window_->warp(400, 400);
  ASSERT_TRUE(eventually([] { return window_->pointer() == std::pair{400, 400}; }));
  const double moves_before = page_->eval("kbStats.moves").to_number<double>();
  page_->swipe(pad_point(0.2, 0.5), pad_point(0.2, 0.5) + BrowserPage::Point{120, 0}, 12, 16);
  // At least the finger's way (acceleration only adds), straight to the right.
  EXPECT_TRUE(eventually([] { return window_->pointer().first >= 400 + 119; }, 15s)) << window_->pointer().first;
  EXPECT_EQ(window_->pointer().second, 400);
  EXPECT_GE(page_->eval("kbStats.moves").to_number<double>() - moves_before, 1);
}

TEST_F(BrowserTouchpad, TapClicksAndTwoFingerTapRightClicks) {
  ASSERT_TRUE(connected());
  window_->clear();
  page_->tap(pad_point(0.5, 0.5));
  EXPECT_EQ(buttons_and_keys(2), (Events{"press 1", "release 1"}));
  window_->clear();
  page_->tap(pad_point(0.3, 0.5), 2);
  EXPECT_EQ(buttons_and_keys(2), (Events{"press 3", "release 3"}));
  window_->clear();
  page_->click("#pad");  // a mouse on a desktop browser works the same way
  EXPECT_EQ(buttons_and_keys(2), (Events{"press 1", "release 1"}));
}

TEST_F(BrowserTouchpad, TwoFingerDragScrollsOneNotchPerStep) {
  ASSERT_TRUE(connected());
  window_->clear();
  const auto pointer = window_->pointer();
  // 100 px down: three whole notches of 30 px, upwards (the page follows the fingers).
  page_->swipe(pad_point(0.3, 0.3), pad_point(0.3, 0.3) + BrowserPage::Point{0, 100}, 10, 16, 2);
  EXPECT_EQ(buttons_and_keys(6), (Events{"press 4", "release 4", "press 4", "release 4", "press 4", "release 4"}));
  EXPECT_EQ(window_->pointer(), pointer) << "scrolling does not move the pointer";
}

TEST_F(BrowserTouchpad, TextFieldTypesTextAndEnter) {
  ASSERT_TRUE(connected());
  page_->click("#text");
  window_->clear();
  page_->insert_text("Grüße");
  page_->key("Enter", 13);
  EXPECT_EQ(window_->typed(6, 15s), "Grüße\n");
  EXPECT_EQ(page_->text("document.getElementById('text').value"), "") << "Enter starts a new line of input";
}

TEST_F(BrowserTouchpad, ModifierTogglesMakeAChordAndSpecialKeysPress) {
  ASSERT_TRUE(connected());
  window_->clear();
  page_->click("[data-mod=ctrl]");
  EXPECT_EQ(page_->text("document.querySelector('[data-mod=ctrl]').getAttribute('aria-pressed')"), "true");
  page_->click("#text");
  page_->insert_text("c");
  EXPECT_EQ(buttons_and_keys(4), (Events{"down Control_L", "down c", "up c", "up Control_L"}));
  EXPECT_TRUE(page_->wait_for("document.querySelector('[data-mod=ctrl]').getAttribute('aria-pressed') === 'false'"))
      << "a toggle holds for one key only";
  window_->clear();
  page_->click("[data-key=f5]");
  page_->click("[data-key=esc]");
  EXPECT_EQ(buttons_and_keys(4), (Events{"down F5", "up F5", "down Escape", "up Escape"}));
}

TEST_F(BrowserTouchpad, PowerActionsWaitForConfirmation) {
  ASSERT_TRUE(connected());
  fakes_->clear_calls();
  page_->click("[data-power=shutdown]");
  ASSERT_TRUE(page_->wait_for("!document.getElementById('confirm').hidden"));
  EXPECT_EQ(page_->text("document.getElementById('confirm-yes').textContent"), "Shut down");
  page_->click("#confirm-no");
  EXPECT_TRUE(page_->wait_for("document.getElementById('confirm').hidden"));

  page_->click("[data-power=lock]");
  page_->click("#confirm-yes");
  EXPECT_TRUE(page_->wait_for("!document.getElementById('toast').hidden && "
                              "document.getElementById('toast').textContent === 'lock: done'"));
  EXPECT_EQ(fakes_->calls(), "xdg-screensaver [lock]\n") << "the cancelled shutdown ran nothing";
}

TEST_F(BrowserTouchpad, AWrongPinIsSaidPlainlyAndNotRetried) {
  forget_remembered();
  BrowserPage other(*browser_);
  other.open(bridge_->url());
  other.click("#secret");
  other.insert_text("00000000");
  other.click("#connect");
  ASSERT_TRUE(other.wait_for("document.body.dataset.state === 'failed' && !document.getElementById('login').hidden"));
  EXPECT_EQ(other.text("document.getElementById('state').textContent"), "Wrong PIN or password.");
  EXPECT_EQ(other.text("document.getElementById('login-error').textContent"), "Wrong PIN or password.");
  EXPECT_TRUE(eventually([] { return bridge_->log().find("Failed authentication attempt from") != std::string::npos; }));
  EXPECT_TRUE(connected()) << "the first page stays connected";
}

TEST_F(BrowserTouchpad, ReconnectsWhenTheBridgeComesBack) {
  ASSERT_TRUE(connected());
  bridge_->stop();
  ASSERT_TRUE(page_->wait_for("document.body.dataset.state === 'retrying'"));
  EXPECT_NE(page_->text("document.getElementById('state').textContent").find("Retrying in"), std::string::npos);
  bridge_->start();  // the same port
  ASSERT_TRUE(connected()) << page_->text("document.getElementById('state').textContent");
  window_->warp(300, 300);
  ASSERT_TRUE(eventually([] { return window_->pointer() == std::pair{300, 300}; }));
  page_->swipe(pad_point(0.2, 0.5), pad_point(0.2, 0.5) + BrowserPage::Point{0, 80}, 8, 16);
  EXPECT_TRUE(eventually([] { return window_->pointer().second >= 300 + 79; }, 15s)) << window_->pointer().second;
}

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

// Tap, then touch again and move: the left button is down while the pointer
// moves, and comes up when the finger lifts.
TEST_F(BrowserTouchpad, TapThenTouchAndMoveDragsWithTheLeftButton) {
  ASSERT_TRUE(connected());
  // The tap waits for a second touch; on a loaded machine the touches sent
  // from here may come later than a finger's would, so the wait is made long.
  page_->eval("import('/logic.mjs').then((m) => { window.kbWait = m.GESTURE.doubleTapMs; m.GESTURE.doubleTapMs = 60000; })");
  window_->warp(400, 400);
  ASSERT_TRUE(eventually([] { return window_->pointer() == std::pair{400, 400}; }));
  window_->clear();
  const BrowserPage::Point at = pad_point(0.3, 0.5);
  page_->touch("touchStart", {at}, 0);
  page_->touch("touchEnd", {}, 40);
  page_->touch("touchStart", {at}, 150);
  std::vector<BrowserPage::Point> path;
  for (int i = 1; i <= 6; ++i) path.push_back(at + BrowserPage::Point{20.0 * i, 0});
  page_->touch_moves(path, 170, 16);
  // At least the finger's way (acceleration only adds), with the button down.
  EXPECT_TRUE(eventually([] { return window_->pointer().first >= 400 + 119 && window_->buttons() == 1u; }, 15s))
      << window_->pointer().first << " buttons " << window_->buttons();
  EXPECT_EQ(window_->pointer().second, 400);
  page_->touch("touchEnd", {}, 400);
  EXPECT_EQ(buttons_and_keys(2), (Events{"press 1", "release 1"}));
  EXPECT_EQ(window_->buttons(), 0u);
  page_->eval("import('/logic.mjs').then((m) => { m.GESTURE.doubleTapMs = window.kbWait; })");
}

TEST_F(BrowserTouchpad, SaysWhenTheBridgeSlowsDownSignIns) {
  // Past the free failed attempts, the bridge evaluates one AUTH per 2 s for
  // this address: three wrong ones queued first keep the page's waiting for
  // several seconds, well past the 1.5 s after which it says so.
  for (int i = 0; i < 5; ++i) {
    WsClient wrong(bridge_->port());
    wrong.auth("11111111");
  }
  std::vector<std::unique_ptr<WsClient>> queued;
  for (int i = 0; i < 3; ++i) {
    queued.push_back(std::make_unique<WsClient>(bridge_->port()));
    queued.back()->send(R"({"type": "AUTH", "secret": "11111111"})");
  }
  forget_remembered();
  BrowserPage other(*browser_);
  other.open(bridge_->url());
  other.click("#secret");
  other.insert_text(bridge_->secret());
  other.click("#connect");
  EXPECT_TRUE(other.wait_for("document.body.dataset.state === 'waiting'"));
  EXPECT_EQ(other.text("document.getElementById('state').textContent"),
            "Waiting… the bridge is slowing down sign-in attempts.");
  EXPECT_TRUE(other.wait_for("document.body.dataset.state === 'connected'", 60s)) << "then the right PIN gets in";
}

}  // namespace
}  // namespace kb::test
