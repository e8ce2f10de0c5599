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

#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <utility>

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
  // Everything that arrived before a marker key sent after it (Esc, from the
  // key row), so that nothing beyond `count` events slips by unseen.
  static Events exactly(std::size_t count) {
    window_->events(count, 15s);
    page_->click("#tab-keys");
    page_->click("[data-key=esc]");
    Events all = window_->events(count + 2, 15s);
    const auto marker = std::find(all.begin(), all.end(), "down Escape");
    return Events(all.begin(), marker);
  }
  static std::string field() { return page_->text("document.getElementById('text').value"); }
  // Runs `check` on the page (390 px wide), then again with a 360-px page
  // signed in beside it in its place.
  static void at_both_widths(const std::function<void()>& check) {
    {
      SCOPED_TRACE("390 px wide");
      check();
    }
    forget_remembered();
    BrowserPage narrow(*browser_, 360, 640);
    narrow.open(bridge_->url());
    narrow.click("#secret");
    narrow.insert_text(bridge_->secret());
    narrow.click("#connect");
    ASSERT_TRUE(narrow.wait_for("document.body.dataset.state === 'connected'"));
    struct Restore {
      BrowserPage* wide;
      ~Restore() { page_ = wide; }
    } restore{std::exchange(page_, &narrow)};
    SCOPED_TRACE("360 px wide");
    check();
  }
  static bool field_has_focus() {
    return page_->eval("document.activeElement === document.getElementById('text')") == true;
  }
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

TEST_F(BrowserTouchpad, TwoFingersDraggedSidewaysScrollSideways) {
  ASSERT_TRUE(connected());
  at_both_widths([] {
    const auto pointer = window_->pointer();
    const BrowserPage::Point from = pad_point(0.2, 0.3);
    struct Case {
      const char* name;
      BrowserPage::Point way;
      Events events;
    };
    // The content follows the fingers: to the right scrolls left (button 6),
    // to the left scrolls right (7); 100 px make three notches of 30.
    const Case cases[] = {
        {"right", {100, 0}, {"press 6", "release 6", "press 6", "release 6", "press 6", "release 6"}},
        {"left", {-100, 0}, {"press 7", "release 7", "press 7", "release 7", "press 7", "release 7"}},
        {"up and right together", {65, -65}, {"press 5", "release 5", "press 6", "release 6", "press 5", "release 5",
                                               "press 6", "release 6"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      window_->clear();
      const BrowserPage::Point start = c.way.x < 0 ? from + BrowserPage::Point{100, 0} : from;
      page_->swipe(start, start + c.way, 10, 16, 2);
      EXPECT_EQ(exactly(c.events.size()), c.events);
    }
    EXPECT_EQ(window_->pointer(), pointer) << "scrolling does not move the pointer";
  });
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
  page_->click("#tab-fkeys");
  page_->click("[data-key=f5]");
  page_->click("#tab-keys");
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
  page_->eval(
      "import('/gestures.mjs').then((m) => { window.kbWait = m.GESTURE.dragWaitMs; m.GESTURE.dragWaitMs = 60000; })");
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
  page_->eval("import('/gestures.mjs').then((m) => { m.GESTURE.dragWaitMs = window.kbWait; })");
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

TEST_F(BrowserTouchpad, TapsCloseTogetherAreEachClickedOnce) {
  ASSERT_TRUE(connected());
  at_both_widths([] {
    struct Touch {
      const char* type;
      int fingers;
      double at_ms;
    };
    struct Case {
      const char* name;
      std::vector<Touch> touches;
      Events events;
    };
    const Case cases[] = {
        {"two taps 250 ms apart",
         {{"touchStart", 1, 0}, {"touchEnd", 0, 100}, {"touchStart", 1, 350}, {"touchEnd", 0, 450}},
         {"press 1", "release 1", "press 1", "release 1"}},
        {"a tap, then a two-finger tap",
         {{"touchStart", 1, 0}, {"touchEnd", 0, 60}, {"touchStart", 1, 120}, {"touchStart", 2, 130},
          {"touchEnd", 0, 200}},
         {"press 1", "release 1", "press 3", "release 3"}},
        {"three fingers", {{"touchStart", 3, 0}, {"touchEnd", 0, 60}}, {"press 2", "release 2"}},
    };
    // However late the steps reach the page, a touch stays a tap: a tick that
    // comes after a touch started, by the page's clock, cannot make it a held one.
    page_->eval("import('/gestures.mjs').then((m) => { window.kbTapMs = m.GESTURE.tapMs; m.GESTURE.tapMs = 60000; })");
    const BrowserPage::Point at = pad_point(0.3, 0.5);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      window_->clear();
      for (const auto& t : c.touches) {
        std::vector<BrowserPage::Point> points;
        for (int i = 0; i < t.fingers; ++i) points.push_back(at + BrowserPage::Point{60.0 * i, 0});
        page_->touch(t.type, points, t.at_ms);
      }
      EXPECT_EQ(exactly(c.events.size()), c.events);
    }
    page_->eval("import('/gestures.mjs').then((m) => { m.GESTURE.tapMs = window.kbTapMs; })");
  });
}

TEST_F(BrowserTouchpad, ALongPressRightClicksWhenTurnedOn) {
  ASSERT_TRUE(connected());
  page_->click("#tab-settings");
  page_->click("#long-press");
  ASSERT_EQ(page_->eval("document.getElementById('long-press').checked"), true);
  EXPECT_NE(page_->text("sessionStorage.getItem('kelvoro.settings')").find(R"("longPress":true)"), std::string::npos);
  window_->clear();
  page_->touch("touchStart", {pad_point(0.5, 0.5)}, 0);
  page_->touch("touchEnd", {}, 900);
  EXPECT_EQ(exactly(2), (Events{"press 3", "release 3"}));
  page_->click("#tab-settings");
  page_->click("#long-press");  // off again: held touches only move
  window_->clear();
  page_->touch("touchStart", {pad_point(0.5, 0.5)}, 0);
  page_->touch("touchEnd", {}, 900);
  EXPECT_EQ(exactly(0), Events{});
}

TEST_F(BrowserTouchpad, ThePadShowsTheFingerUnderIt) {
  ASSERT_TRUE(connected());
  const BrowserPage::Point at = pad_point(0.4, 0.4);
  page_->touch("touchStart", {at}, 0);
  const auto mark = page_->eval("(() => { const m = document.querySelector('#pad .mark');"
                                " if (!m) return null; const r = m.getBoundingClientRect();"
                                " return [r.x + r.width / 2, r.y + r.height / 2]; })()");
  page_->touch("touchEnd", {}, 900);
  ASSERT_TRUE(mark.is_array()) << "a mark under the finger";
  EXPECT_NEAR(mark.at(0).to_number<double>(), at.x, 2);
  EXPECT_NEAR(mark.at(1).to_number<double>(), at.y, 2);
  EXPECT_TRUE(page_->wait_for("document.querySelector('#pad .mark') === null")) << "gone when it lifts";
}

TEST_F(BrowserTouchpad, TheSpeedSettingScalesTheWayAndIsKeptWithTheSession) {
  ASSERT_TRUE(connected());
  // The same swipe at two settings: the pointer goes further at the higher one.
  // The way the page sent for a swipe (its gain follows the touches' own
  // time stamps), and the pointer gone exactly that far.
  auto way = [&](const char* speed) {
    page_->eval(std::string("(() => { const s = document.getElementById('speed'); s.value = '") + speed +
                "'; s.dispatchEvent(new Event('input')); })()");
    window_->warp(100, 500);
    EXPECT_TRUE(eventually([] { return window_->pointer() == std::pair{100, 500}; }));
    const double before = page_->eval("kbStats.sent.dx").to_number<double>();
    page_->swipe(pad_point(0.2, 0.5), pad_point(0.2, 0.5) + BrowserPage::Point{100, 0}, 10, 16);
    // The last moves go with the next animation frame.
    page_->eval("new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))");
    const double sent = page_->eval("kbStats.sent.dx").to_number<double>() - before;
    EXPECT_TRUE(eventually([&] { return std::abs(window_->pointer().first - (100 + sent)) <= 1; }))
        << window_->pointer().first << " after " << sent;
    EXPECT_EQ(window_->pointer().second, 500);
    return sent;
  };
  const double normal = way("1");
  const double fast = way("2");
  EXPECT_GT(fast, normal * 1.3);
  EXPECT_GE(normal, 100) << "never less than the finger's way";
  EXPECT_NE(page_->text("sessionStorage.getItem('kelvoro.settings')").find(R"("speed":2)"), std::string::npos);
  way("1");
}

TEST_F(BrowserTouchpad, ButtonsLeaveTheFocusAndTheKeyboardOnTheTextField) {
  ASSERT_TRUE(connected());
  at_both_widths([] {
    page_->click("#text");
    ASSERT_TRUE(field_has_focus());
    window_->clear();
    // Ctrl+C in two actions: the toggle, then the letter, by touch as on a phone.
    page_->tap(page_->center_of("[data-mod=ctrl]"));
    EXPECT_TRUE(field_has_focus()) << page_->text("document.activeElement.outerHTML");
    page_->insert_text("c");
    EXPECT_EQ(buttons_and_keys(4), (Events{"down Control_L", "down c", "up c", "up Control_L"}));
    page_->click("[data-mod=alt]");  // a mouse on a desktop browser neither
    EXPECT_TRUE(field_has_focus());
    page_->click("[data-mod=alt]");
    page_->tap(page_->center_of("#tab-fkeys"));
    page_->tap(page_->center_of("[data-key=f2]"));
    EXPECT_TRUE(field_has_focus());
    EXPECT_EQ(exactly(6), (Events{"down Control_L", "down c", "up c", "up Control_L", "down F2", "up F2"}));
  });
}

TEST_F(BrowserTouchpad, TheFieldHoldsWhatThePcWasTyped) {
  ASSERT_TRUE(connected());
  at_both_widths([] {
    page_->click("#text");
    window_->clear();
    // "x ", Ctrl+z, "oo", and the keyboard's autocorrect rewrites "oo" as "Zoo".
    page_->insert_text("x ");
    page_->tap(page_->center_of("[data-mod=ctrl]"));
    page_->insert_text("z");
    EXPECT_TRUE(page_->wait_for("document.getElementById('text').value === 'x '")) << field();
    page_->insert_text("oo");
    page_->eval("document.getElementById('text').setSelectionRange(2, 4)");
    page_->insert_text("Zoo");
    EXPECT_EQ(field(), "x Zoo");
    page_->click("[data-key=backspace]");  // the key row's ⌫ takes it off both
    EXPECT_EQ(field(), "x Zo");
    page_->key("Enter", 13);
    const Events keys = exactly(28);
    std::string typed;
    for (const auto& e : keys) {
      if (e.rfind("down ", 0) == 0) typed += e.substr(5) + " ";
    }
    EXPECT_EQ(typed, "x space Control_L z o o BackSpace BackSpace Shift_L Z o o BackSpace Return ") << typed;
    EXPECT_EQ(field(), "");
  });
}

TEST_F(BrowserTouchpad, AComposingInputMethodSendsOnlyWhatItCommits) {
  ASSERT_TRUE(connected());
  page_->click("#text");
  window_->clear();
  for (const char* letters : {"z", "zh", "zho", "zhon", "zhong"}) page_->compose(letters);
  EXPECT_EQ(field(), "zhong") << "the field shows the composition";
  page_->insert_text("中");
  EXPECT_EQ(window_->typed(1, 15s), "中");
  EXPECT_EQ(field(), "中");
  page_->key("Enter", 13);
  EXPECT_EQ(window_->typed(2, 15s), "中\n") << "nothing of the working letters";
}

TEST_F(BrowserTouchpad, ResultMessagesNeitherCoverNorTakeTheControls) {
  ASSERT_TRUE(connected());
  at_both_widths([] {
    fakes_->clear_calls();
    page_->click("[data-power=lock]");
    page_->click("#confirm-yes");
    ASSERT_TRUE(page_->wait_for("!document.getElementById('toast').hidden"));
    const auto overlap = page_->eval(
        "(() => { const t = document.getElementById('toast').getBoundingClientRect();"
        " const c = document.getElementById('controls').getBoundingClientRect();"
        " return t.bottom > c.top && t.top < c.bottom && t.right > c.left && t.left < c.right; })()");
    EXPECT_EQ(overlap, false);
    EXPECT_EQ(page_->text("getComputedStyle(document.getElementById('toast')).pointerEvents"), "none");
    // A tap where the message shows still reaches the pad.
    window_->clear();
    page_->tap(page_->center_of("#toast"));
    EXPECT_EQ(exactly(2), (Events{"press 1", "release 1"}));
  });
}

TEST_F(BrowserTouchpad, MediaKeysReachTheDisplay) {
  ASSERT_TRUE(connected());
  page_->click("#tab-media");
  window_->clear();
  for (const char* key : {"volumedown", "volumeup", "volumemute", "prevtrack", "playpause", "nexttrack"}) {
    page_->click(std::string("[data-key=") + key + "]");
  }
  EXPECT_EQ(exactly(12), (Events{"down XF86AudioLowerVolume", "up XF86AudioLowerVolume", "down XF86AudioRaiseVolume",
                                 "up XF86AudioRaiseVolume", "down XF86AudioMute", "up XF86AudioMute",
                                 "down XF86AudioPrev", "up XF86AudioPrev", "down XF86AudioPlay", "up XF86AudioPlay",
                                 "down XF86AudioNext", "up XF86AudioNext"}));
}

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
