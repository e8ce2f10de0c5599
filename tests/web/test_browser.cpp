// The touchpad page's first steps: it connects with the PIN, the pointer, the
// buttons, the wheel, text and keys reach the display, power actions wait for
// confirmation, a wrong PIN is said plainly and a lost bridge is reconnected.
#include "tests/web/browser_touchpad_fixture.h"

namespace kb::test {
namespace {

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

}  // namespace
}  // namespace kb::test
