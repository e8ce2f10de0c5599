// The macOS input backend's pointer: moves, clicks and their count, drags
// and the wheel, as the exact events each request posts.
#include "tests/macos/quartz_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace kb {
namespace {

TEST(QuartzBackend, MovesAreRelativeWholePixelsWithinTheDisplays) {
  run({
      {"a move from the pointer's place, with its deltas", 100, 100,
       [](auto& in) { in.move_relative(10, -5); }, {"moved (110,95) button=0 delta=(10,-5)"}},
      {"moves add up from where the last one left the pointer", 100, 100,
       [](auto& in) {
         in.move_relative(3, 4);
         in.move_relative(-1, 2);
       },
       {"moved (103,104) button=0 delta=(3,4)", "moved (102,106) button=0 delta=(-1,2)"}},
      {"fractions are carried into the next move", 100, 100,
       [](auto& in) {
         in.move_relative(0.5, 0.25);
         in.move_relative(0.5, 0.25);
         in.move_relative(-0.75, 0.5);
         in.move_relative(-0.5, 0);
       },
       {"moved (101,100) button=0 delta=(1,0)", "moved (101,101) button=0 delta=(0,1)",
        "moved (100,101) button=0 delta=(-1,0)"}},
      {"no whole pixel yet: nothing is posted", 100, 100, [](auto& in) { in.move_relative(0.4, -0.4); }, {}},
      {"stopped at the main display's top left corner", 5, 5, [](auto& in) { in.move_relative(-50, -50); },
       {"moved (0,0) button=0 delta=(-50,-50)"}},
      {"stopped at the main display's bottom", 500, 1070, [](auto& in) { in.move_relative(0, 50); },
       {"moved (500,1079) button=0 delta=(0,50)"}},
      {"across the edge into the second display", 1900, 100, [](auto& in) { in.move_relative(100, -300); },
       {"moved (2000,-200) button=0 delta=(100,-300)"}},
      {"stopped at the second display's right edge", 3000, 100, [](auto& in) { in.move_relative(500, 0); },
       {"moved (3199,100) button=0 delta=(500,0)"}},
      {"stopped at the second display's top", 2000, -250, [](auto& in) { in.move_relative(0, -100); },
       {"moved (2000,-300) button=0 delta=(0,-100)"}},
      {"no display below the second: held on the nearest edge, the main one's", 1900, 1000,
       [](auto& in) { in.move_relative(100, 0); }, {"moved (1919,1000) button=0 delta=(100,0)"}},
      {"no display below the second: held at its bottom", 2500, 600,
       [](auto& in) { in.move_relative(0, 300); }, {"moved (2500,723) button=0 delta=(0,300)"}},
      {"no display above the main one: onto the nearer second's left edge", 1915, 100,
       [](auto& in) { in.move_relative(0, -200); }, {"moved (1920,-100) button=0 delta=(0,-200)"}},
      {"an offset that is no number fails and posts nothing", 100, 100,
       [](auto& in) {
         EXPECT_THROW(in.move_relative(std::nan(""), 1), std::invalid_argument);
         EXPECT_THROW(in.move_relative(1, std::numeric_limits<double>::infinity()), std::invalid_argument);
       },
       {}},
  });
}

TEST(QuartzBackend, ClicksPressAndReleaseWhereThePointerIs) {
  run({
      {"left", 40, 50, [](auto& in) { in.click(MouseButton::left); },
       {"leftdown (40,50) button=0 click=1", "leftup (40,50) button=0 click=1"}},
      {"right", 40, 50, [](auto& in) { in.click(MouseButton::right); },
       {"rightdown (40,50) button=1 click=1", "rightup (40,50) button=1 click=1"}},
      {"middle", 40, 50, [](auto& in) { in.click(MouseButton::middle); },
       {"otherdown (40,50) button=2 click=1", "otherup (40,50) button=2 click=1"}},
      {"double: the second pair says it is the second click", 2500, -100, [](auto& in) { in.double_click(); },
       {"leftdown (2500,-100) button=0 click=1", "leftup (2500,-100) button=0 click=1",
        "leftdown (2500,-100) button=0 click=2", "leftup (2500,-100) button=0 click=2"}},
      {"a click after a move, at the new place", 100, 100,
       [](auto& in) {
         in.move_relative(7, 0);
         in.click(MouseButton::left);
       },
       {"moved (107,100) button=0 delta=(7,0)", "leftdown (107,100) button=0 click=1",
        "leftup (107,100) button=0 click=1"}},
  });
}

std::vector<std::string> left_click(const std::string& at, int state) {
  const std::string s = " button=0 click=" + std::to_string(state);
  return {"leftdown " + at + s, "leftup " + at + s};
}


// macOS does not count posted clicks itself: the sender says which click of
// a run each is, as the hardware's driver does.
TEST(QuartzBackend, ClicksSoonAfterEachOtherCountUpAsARealMouse) {
  const auto click = [](auto& in) { in.click(MouseButton::left); };
  run({
      {"two clicks at once are a double click, three a triple click", 40, 50,
       [&](auto& in) {
         click(in);
         click(in);
         click(in);
       },
       joined({left_click("(40,50)", 1), left_click("(40,50)", 2), left_click("(40,50)", 3)})},
      {"within the user's interval", 40, 50,
       [&](auto& in) {
         click(in);
         quartz::advance_clock(0.45);
         click(in);
       },
       joined({left_click("(40,50)", 1), left_click("(40,50)", 2)})},
      {"a longer interval of the user's own", 40, 50,
       [&](auto& in) {
         click(in);
         quartz::advance_clock(0.9);
         click(in);
       },
       joined({left_click("(40,50)", 1), left_click("(40,50)", 2)}),
       [](auto& d) { d.double_click_interval = 1.0; }},
      {"after the interval a click starts a new run", 40, 50,
       [&](auto& in) {
         click(in);
         click(in);
         quartz::advance_clock(0.6);
         click(in);
       },
       joined({left_click("(40,50)", 1), left_click("(40,50)", 2), left_click("(40,50)", 1)})},
      {"a clock set back starts a new run", 40, 50,
       [&](auto& in) {
         click(in);
         quartz::advance_clock(-5);
         click(in);
       },
       joined({left_click("(40,50)", 1), left_click("(40,50)", 1)})},
      {"a few points away still counts, further does not", 40, 50,
       [&](auto& in) {
         click(in);
         in.move_relative(3, -3);
         click(in);
         in.move_relative(2, 0);
         click(in);
       },
       joined({left_click("(40,50)", 1), {"moved (43,47) button=0 delta=(3,-3)"}, left_click("(43,47)", 2),
               {"moved (45,47) button=0 delta=(2,0)"}, left_click("(45,47)", 1)})},
      {"another button starts its own run", 40, 50,
       [&](auto& in) {
         click(in);
         in.click(MouseButton::right);
         click(in);
       },
       joined({left_click("(40,50)", 1), {"rightdown (40,50) button=1 click=1", "rightup (40,50) button=1 click=1"},
               left_click("(40,50)", 1)})},
      {"a click right after a double click is its third", 40, 50,
       [&](auto& in) {
         in.double_click();
         click(in);
       },
       joined({left_click("(40,50)", 1), left_click("(40,50)", 2), left_click("(40,50)", 3)})},
      {"without AppKit the system's usual interval holds", 40, 50,
       [&](auto& in) {
         click(in);
         quartz::advance_clock(0.45);
         click(in);
         quartz::advance_clock(0.55);
         click(in);
       },
       joined({left_click("(40,50)", 1), left_click("(40,50)", 2), left_click("(40,50)", 1)}),
       [](auto& d) { d.appkit = false; }},
  });
}

TEST(QuartzBackend, AHeldButtonTurnsMovesIntoDrags) {
  run({
      {"left drag", 100, 100,
       [](auto& in) {
         in.press_button(MouseButton::left);
         in.move_relative(5, 0);
         in.move_relative(0, 5);
         in.release_button(MouseButton::left);
         in.move_relative(1, 1);
       },
       {"leftdown (100,100) button=0 click=1", "leftdragged (105,100) button=0 click=1 delta=(5,0)",
        "leftdragged (105,105) button=0 click=1 delta=(0,5)", "leftup (105,105) button=0 click=1",
        "moved (106,106) button=0 delta=(1,1)"}},
      {"right drag", 100, 100,
       [](auto& in) {
         in.press_button(MouseButton::right);
         in.move_relative(-3, 0);
         in.release_button(MouseButton::right);
       },
       {"rightdown (100,100) button=1 click=1", "rightdragged (97,100) button=1 click=1 delta=(-3,0)",
        "rightup (97,100) button=1 click=1"}},
      {"middle drag, held at the display's edge", 500, 100,
       [](auto& in) {
         in.press_button(MouseButton::middle);
         in.move_relative(0, -200);
         in.release_button(MouseButton::middle);
       },
       {"otherdown (500,100) button=2 click=1", "otherdragged (500,0) button=2 click=1 delta=(0,-200)",
        "otherup (500,0) button=2 click=1"}},
      {"pressing a held button and releasing a free one do nothing", 100, 100,
       [](auto& in) {
         in.release_button(MouseButton::left);
         in.press_button(MouseButton::left);
         in.press_button(MouseButton::left);
         in.release_button(MouseButton::right);
         in.release_button(MouseButton::left);
         in.release_button(MouseButton::left);
       },
       {"leftdown (100,100) button=0 click=1", "leftup (100,100) button=0 click=1"}},
      {"a click of the held button ends the drag, as its second click", 100, 100,
       [](auto& in) {
         in.press_button(MouseButton::left);
         in.click(MouseButton::left);
         in.move_relative(2, 0);
       },
       {"leftdown (100,100) button=0 click=1", "leftdown (100,100) button=0 click=2",
        "leftup (100,100) button=0 click=2", "moved (102,100) button=0 delta=(2,0)"}},
      {"a drag from the second press of a double click keeps its click state", 100, 100,
       [](auto& in) {
         in.click(MouseButton::left);
         in.press_button(MouseButton::left);
         in.move_relative(30, 0);
         in.release_button(MouseButton::left);
       },
       {"leftdown (100,100) button=0 click=1", "leftup (100,100) button=0 click=1",
        "leftdown (100,100) button=0 click=2", "leftdragged (130,100) button=0 click=2 delta=(30,0)",
        "leftup (130,100) button=0 click=2"}},
  });
}

std::vector<std::string> wheel(std::initializer_list<int> steps) {
  std::vector<std::string> out;
  for (int s : steps) out.push_back("scroll line wheels=1 " + std::to_string(s) + ",0,0");
  return out;
}

// Apple documents wheel values of about -10 to +10 and warns of what larger
// ones do: a long turn goes as several events.
TEST(QuartzBackend, TheWheelTurnsInLinesPositiveUpAtMostTenAnEvent) {
  run({
      {"up", 100, 100, [](auto& in) { in.scroll(3); }, wheel({3})},
      {"down", 100, 100, [](auto& in) { in.scroll(-2); }, wheel({-2})},
      {"ten lines are one event", 100, 100, [](auto& in) { in.scroll(10); }, wheel({10})},
      {"eleven are two", 100, 100, [](auto& in) { in.scroll(11); }, wheel({10, 1})},
      {"a long turn up", 100, 100, [](auto& in) { in.scroll(25); }, wheel({10, 10, 5})},
      {"a long turn down", 100, 100, [](auto& in) { in.scroll(-23); }, wheel({-10, -10, -3})},
      {"nothing to turn", 100, 100, [](auto& in) { in.scroll(0); }, {}},
      // The second wheel counts leftward, split the same way.
      {"right", 100, 100, [](auto& in) { in.scroll_horizontal(2); }, {"scroll line wheels=2 0,-2,0"}},
      {"left, a long way", 100, 100, [](auto& in) { in.scroll_horizontal(-12); },
       {"scroll line wheels=2 0,10,0", "scroll line wheels=2 0,2,0"}},
      {"nothing to turn sideways", 100, 100, [](auto& in) { in.scroll_horizontal(0); }, {}},
  });
}

TEST(QuartzBackend, AWheelTurnIsHeldToTheMostOneCallTurns) {
  for (const auto& [amount, step] : {std::pair{std::numeric_limits<std::int64_t>::max(), 10},
                                    std::pair{std::numeric_limits<std::int64_t>::min(), -10}}) {
    quartz::reset(two_displays(0, 0));
    platform::make_native_synthesizer()->scroll(amount);
    const auto& posted = quartz::posted();
    EXPECT_EQ(posted.size(), static_cast<std::size_t>(platform::MAX_SCROLL_NOTCHES / 10));
    EXPECT_EQ(std::count(posted.begin(), posted.end(), wheel({step}).front()), static_cast<long>(posted.size()));
    EXPECT_EQ(quartz::live_objects(), 0);
  }
}

}  // namespace
}  // namespace kb
