// The touchpad page in a real headless Chromium with touch input, against the
// real bridge injecting into a private Xvfb, where a test window records what
// arrives. One browser, one bridge and one display serve the whole group,
// whichever file its cases are in; the cases run in order, as a user would go
// through the page.
#pragma once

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

}  // namespace kb::test
