// The touchpad page's layout and accessibility at phone sizes, in a real
// headless Chromium against the real bridge (null input backend): every
// control reachable and big enough to hit, text readable against what it is
// drawn on, the confirmation a proper dialog. One browser and one bridge for
// the group.
#include "tests/fakes/fake_commands.h"
#include "tests/web/chromium.h"
#include "tests/web/web_support.h"

#include <gtest/gtest.h>

#include <csignal>

namespace kb::test {
namespace {

class PhoneLayout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::signal(SIGPIPE, SIG_IGN);
    // The power buttons are tapped but never confirmed; still, PATH holds
    // only fakes, checked before the bridge starts.
    fakes_ = new FakeCommands;
    for (const char* name : {"shutdown", "reboot", "xdg-screensaver"}) fakes_->add(name);
    if (!fakes_->power_commands_are_fake(fakes_->path())) throw std::runtime_error("PATH would reach real commands");
    bridge_ = new PageBridge({.env = {"PATH=" + fakes_->path(), "KB_INPUT_BACKEND=null", "DISPLAY"}});
    browser_ = new Chromium;
  }
  static void TearDownTestSuite() {
    delete browser_;
    delete bridge_;
    delete fakes_;
  }

  static void connect(BrowserPage& page) {
    page.open(bridge_->url());
    page.eval("localStorage.clear(); sessionStorage.clear()");
    page.click("#secret");
    page.insert_text(bridge_->secret());
    page.click("#connect");
    ASSERT_TRUE(page.wait_for("document.body.dataset.state === 'connected'"));
  }

  static inline FakeCommands* fakes_ = nullptr;
  static inline PageBridge* bridge_ = nullptr;
  static inline Chromium* browser_ = nullptr;
};

// For each control shown: scrolled to if need be, whether it lies inside the
// screen's width, is at least 44 CSS px each way and is what a finger at its
// centre hits. Lists those that fail, with why.
constexpr const char* UNREACHABLE = R"((() => {
  const bad = [];
  for (const el of document.querySelectorAll('#controls button, #controls input')) {
    if (el.offsetParent === null) continue;
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const target = el.type === 'checkbox' ? el.closest('label') : el;
    const r = target.getBoundingClientRect();
    const name = el.dataset.key || el.dataset.mod || el.dataset.power || el.id || el.textContent;
    if (r.left < 0 || r.right > innerWidth) bad.push(name + ': outside the width');
    if (r.width < 44 || r.height < 44) bad.push(name + ': ' + r.width + 'x' + r.height);
    const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    if (!hit || !target.contains(hit)) {
      bad.push(name + ': covered by ' + (hit ? hit.outerHTML.slice(0, 40) : 'nothing'));
    }
  }
  if (document.documentElement.scrollWidth > innerWidth) bad.push('the page scrolls sideways');
  const controls = document.getElementById('controls');
  if (controls.scrollWidth > controls.clientWidth) bad.push('the controls scroll sideways');
  return bad.join('; ');
})())";

TEST_F(PhoneLayout, EveryControlIsReachableAndBigEnoughAtPhoneSizes) {
  struct Size {
    int width, height;
  };
  for (const auto size : {Size{360, 640}, Size{390, 844}, Size{640, 360}, Size{844, 390}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    BrowserPage page(*browser_, size.width, size.height);
    connect(page);
    for (const char* tab : {"#tab-keys", "#tab-fkeys", "#tab-media", "#tab-settings"}) {
      SCOPED_TRACE(tab);
      page.click(tab);
      EXPECT_EQ(page.text(UNREACHABLE), "");
    }
    // Backspace and Enter are in first places: on screen without scrolling.
    page.eval("document.getElementById('controls').scrollTop = 0; scrollTo(0, 0)");
    EXPECT_EQ(page.eval("[...document.querySelectorAll('#controls .key')].every((b) => {"
                        " const r = b.getBoundingClientRect();"
                        " return r.right <= innerWidth && r.bottom <= innerHeight; })"),
              true);
    EXPECT_GE(page.eval("document.getElementById('pad').getBoundingClientRect().height").to_number<double>(), 150);
  }
}

// Every element with text of its own, against the first opaque background
// behind it: the lowest contrast found and where.
constexpr const char* LOWEST_CONTRAST = R"((() => {
  const rgb = (c) => (c.match(/[\d.]+/g) || []).map(Number);
  const lum = ([r, g, b]) => [r, g, b].map((v) => v / 255)
    .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
    .reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
  const ratio = (a, b) => { const [h, l] = [lum(a), lum(b)].sort((x, y) => y - x); return (h + 0.05) / (l + 0.05); };
  const behind = (el) => {
    for (let e = el; e; e = e.parentElement) {
      const c = rgb(getComputedStyle(e).backgroundColor);
      if (c.length === 3 || (c.length === 4 && c[3] === 1)) return c;
    }
    return rgb(getComputedStyle(document.body).backgroundColor);
  };
  let worst = { ratio: 99, where: '' };
  for (const el of document.querySelectorAll('body *')) {
    if (el.offsetParent === null && getComputedStyle(el).position !== 'fixed') continue;
    const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
    if (!own || getComputedStyle(el).visibility === 'hidden') continue;
    const r = ratio(rgb(getComputedStyle(el).color), behind(el));
    if (r < worst.ratio) worst = { ratio: r, where: el.outerHTML.slice(0, 60) };
  }
  return worst;
})())";

TEST_F(PhoneLayout, TextIsReadableInEveryStateOfThePage) {
  BrowserPage page(*browser_, 360, 640);
  page.open(bridge_->url());
  page.eval("localStorage.clear(); sessionStorage.clear()");
  page.click("#remember");
  page.click("#secret");
  page.insert_text("00000000");
  page.click("#connect");
  ASSERT_TRUE(page.wait_for("document.body.dataset.state === 'failed'"));
  std::vector<std::pair<std::string, boost::json::value>> seen;
  seen.emplace_back("a failed sign-in", page.eval(LOWEST_CONTRAST));
  page.click("#remember");
  connect(page);
  for (const char* tab : {"#tab-keys", "#tab-fkeys", "#tab-media", "#tab-settings"}) {
    page.click(tab);
    seen.emplace_back(tab, page.eval(LOWEST_CONTRAST));
  }
  page.click("[data-mod=ctrl]");
  seen.emplace_back("a modifier on", page.eval(LOWEST_CONTRAST));
  page.click("[data-power=restart]");
  seen.emplace_back("the confirmation", page.eval(LOWEST_CONTRAST));
  page.click("#confirm-no");
  page.click("[data-power=lock]");
  page.click("#confirm-yes");
  ASSERT_TRUE(page.wait_for("!document.getElementById('toast').hidden"));
  seen.emplace_back("a done message", page.eval(LOWEST_CONTRAST));
  for (const auto& [state, worst] : seen) {
    EXPECT_GE(worst.at("ratio").to_number<double>(), 4.5) << state << ": " << worst.at("where").as_string();
  }
}

TEST_F(PhoneLayout, TheConfirmationIsADialogThatEscapeAndATapBesideItCancel) {
  BrowserPage page(*browser_, 360, 640);
  connect(page);
  fakes_->clear_calls();
  const std::string dialog = "document.querySelector('#confirm [role=alertdialog]')";
  EXPECT_EQ(page.text(dialog + ".getAttribute('aria-modal')"), "true");
  struct Way {
    const char* name;
    std::function<void()> cancel;
  };
  const Way ways[] = {
      {"Escape", [&] { page.key("Escape", 27); }},
      {"a tap beside the card", [&] { page.tap({8, 8}); }},
      {"Cancel", [&] { page.click("#confirm-no"); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    page.click("[data-power=shutdown]");
    ASSERT_TRUE(page.wait_for("!document.getElementById('confirm').hidden"));
    EXPECT_EQ(page.text("document.activeElement.id"), "confirm-no");
    page.key("Tab", 9);  // the focus stays in the dialog
    EXPECT_EQ(page.text("document.activeElement.id"), "confirm-yes");
    page.key("Tab", 9);
    EXPECT_EQ(page.text("document.activeElement.id"), "confirm-no");
    way.cancel();
    EXPECT_TRUE(page.wait_for("document.getElementById('confirm').hidden"));
    EXPECT_EQ(page.text("document.activeElement.dataset.power"), "shutdown") << "back where it was opened";
  }
  EXPECT_EQ(fakes_->calls(), "") << "nothing ran";
}

TEST_F(PhoneLayout, ScreenReadersHearWhatThePadAndTheRowsAreAndZoomIsAllowed) {
  BrowserPage page(*browser_, 390, 844);
  connect(page);
  const struct {
    const char* selector;
    const char* role;
  } roles[] = {
      {"#pad", "application"},
      {".mods", "group"},
      {".tabs", "tablist"},
      {"#keys", "tabpanel"},
  };
  for (const auto& r : roles) {
    SCOPED_TRACE(r.selector);
    const std::string el = std::string("document.querySelector('") + r.selector + "')";
    EXPECT_EQ(page.text(el + ".getAttribute('role')"), r.role);
    EXPECT_NE(page.text(el + ".getAttribute('aria-label') || " + el + ".getAttribute('aria-labelledby') || ''"), "");
  }
  EXPECT_EQ(page.text("document.getElementById('pad').getAttribute('aria-roledescription')"), "touchpad");
  const std::string viewport = page.text("document.querySelector('meta[name=viewport]').content");
  EXPECT_EQ(viewport.find("user-scalable=no"), std::string::npos) << viewport;
  EXPECT_EQ(viewport.find("maximum-scale"), std::string::npos) << viewport;
  EXPECT_EQ(page.text("getComputedStyle(document.body).touchAction"), "manipulation") << "pinch zoom outside the pad";
  EXPECT_EQ(page.text("getComputedStyle(document.getElementById('pad')).touchAction"), "none");
}

}  // namespace
}  // namespace kb::test
