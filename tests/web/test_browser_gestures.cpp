// The touchpad page's gestures: tap and drag, taps close together, a long
// press, the finger shown under it, and the word when sign-ins slow down.
#include "tests/web/browser_touchpad_fixture.h"

namespace kb::test {
namespace {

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

}  // namespace
}  // namespace kb::test
