// The touchpad page's controls: the speed setting, the text field and its
// focus, input methods, result messages and the media keys.
#include "tests/web/browser_touchpad_fixture.h"

namespace kb::test {
namespace {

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

}  // namespace
}  // namespace kb::test
