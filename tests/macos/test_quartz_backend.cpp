// The macOS input backend against the recorder of the system calls it makes:
// each request, the exact events it posts. The pointer lives on two displays,
// the second to the right of the main one, higher and shorter:
//
//   (1920,-300) +-----------+
//   (0,0) +-----|           |
//         |  A  |     B     | (3199,723)
//         |     |-----------+
//         +-----+ (1919,1079)
#include "platform/input_synthesizer.h"
#include "tests/macos/quartz_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace kb::platform {
std::unique_ptr<InputSynthesizer> make_native_synthesizer();
std::string native_notice();
}  // namespace kb::platform

namespace kb {
namespace {

namespace quartz = test::quartz;
using platform::InputSynthesizer;
using platform::MouseButton;

quartz::Desktop two_displays(double x, double y) {
  quartz::Desktop d;
  d.displays = {{0, 0, 1920, 1080}, {1920, -300, 1280, 1024}};
  d.pointer_x = x;
  d.pointer_y = y;
  return d;
}

struct Case {
  std::string what;
  double x = 100, y = 100;  // where the pointer starts
  std::function<void(InputSynthesizer&)> calls;
  std::vector<std::string> events;
};

// Each case on a synthesizer of its own, which leaves no object unreleased.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    quartz::reset(two_displays(c.x, c.y));
    {
      auto input = platform::make_native_synthesizer();
      c.calls(*input);
    }
    EXPECT_EQ(quartz::posted(), c.events);
    EXPECT_EQ(quartz::live_objects(), 0);
  }
}

std::string text_of(const std::string& units) { return " text=" + units; }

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
       {"leftdown (100,100) button=0 click=1", "leftdragged (105,100) button=0 delta=(5,0)",
        "leftdragged (105,105) button=0 delta=(0,5)", "leftup (105,105) button=0 click=1",
        "moved (106,106) button=0 delta=(1,1)"}},
      {"right drag", 100, 100,
       [](auto& in) {
         in.press_button(MouseButton::right);
         in.move_relative(-3, 0);
         in.release_button(MouseButton::right);
       },
       {"rightdown (100,100) button=1 click=1", "rightdragged (97,100) button=1 delta=(-3,0)",
        "rightup (97,100) button=1 click=1"}},
      {"middle drag, held at the display's edge", 500, 100,
       [](auto& in) {
         in.press_button(MouseButton::middle);
         in.move_relative(0, -200);
         in.release_button(MouseButton::middle);
       },
       {"otherdown (500,100) button=2 click=1", "otherdragged (500,0) button=2 delta=(0,-200)",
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
      {"a click of the held button ends the drag", 100, 100,
       [](auto& in) {
         in.press_button(MouseButton::left);
         in.click(MouseButton::left);
         in.move_relative(2, 0);
       },
       {"leftdown (100,100) button=0 click=1", "leftdown (100,100) button=0 click=1",
        "leftup (100,100) button=0 click=1", "moved (102,100) button=0 delta=(2,0)"}},
  });
}

TEST(QuartzBackend, TheWheelTurnsInLinesPositiveUp) {
  run({
      {"up", 100, 100, [](auto& in) { in.scroll(3); }, {"scroll line wheels=1 3,0,0"}},
      {"down", 100, 100, [](auto& in) { in.scroll(-2); }, {"scroll line wheels=1 -2,0,0"}},
      {"nothing to turn", 100, 100, [](auto& in) { in.scroll(0); }, {}},
      {"held to the most one call turns", 100, 100,
       [](auto& in) {
         in.scroll(std::numeric_limits<std::int64_t>::max());
         in.scroll(std::numeric_limits<std::int64_t>::min());
       },
       {"scroll line wheels=1 10000,0,0", "scroll line wheels=1 -10000,0,0"}},
      // The second wheel counts leftward.
      {"right", 100, 100, [](auto& in) { in.scroll_horizontal(2); }, {"scroll line wheels=2 0,-2,0"}},
      {"left", 100, 100, [](auto& in) { in.scroll_horizontal(-1); }, {"scroll line wheels=2 0,1,0"}},
      {"nothing to turn sideways", 100, 100, [](auto& in) { in.scroll_horizontal(0); }, {}},
  });
}

TEST(QuartzBackend, KeysAndChordsCarryTheModifiersHeldOnEveryEvent) {
  run({
      {"a named key", 0, 0, [](auto& in) { in.press_key("enter"); },
       {"keydown code=0x24 flags=none", "keyup code=0x24 flags=none"}},
      {"a modifier alone holds its flag while down", 0, 0, [](auto& in) { in.press_key("shift"); },
       {"keydown code=0x38 flags=shift", "keyup code=0x38 flags=none"}},
      {"a character: its ANSI key and the character itself", 0, 0, [](auto& in) { in.press_key("a"); },
       {"keydown code=0x00 flags=none text=U+0061", "keyup code=0x00 flags=none text=U+0061"}},
      {"a character no key types travels as its text", 0, 0, [](auto& in) { in.press_key("\xC3\xA9"); },
       {"keydown code=0x00 flags=none text=U+00E9", "keyup code=0x00 flags=none text=U+00E9"}},
      {"ctrl+shift+t: down in order, up in reverse", 0, 0,
       [](auto& in) { in.key_chord({"ctrl", "shift", "t"}); },
       {"keydown code=0x3B flags=control", "keydown code=0x38 flags=shift+control",
        "keydown code=0x11 flags=shift+control text=U+0074", "keyup code=0x11 flags=shift+control text=U+0074",
        "keyup code=0x38 flags=control", "keyup code=0x3B flags=none"}},
      {"command+option+shift+escape, right-hand keys", 0, 0,
       [](auto& in) { in.key_chord({"cmd", "altright", "shiftright", "esc"}); },
       {"keydown code=0x37 flags=command", "keydown code=0x3D flags=option+command",
        "keydown code=0x3C flags=shift+option+command", "keydown code=0x35 flags=shift+option+command",
        "keyup code=0x35 flags=shift+option+command", "keyup code=0x3C flags=option+command",
        "keyup code=0x3D flags=command", "keyup code=0x37 flags=none"}},
      {"function and keypad keys", 0, 0, [](auto& in) { in.key_chord({"f5", "num9"}); },
       {"keydown code=0x60 flags=none", "keydown code=0x5C flags=none", "keyup code=0x5C flags=none",
        "keyup code=0x60 flags=none"}},
      {"an unknown name fails before any key goes down", 0, 0,
       [](auto& in) {
         EXPECT_THROW(in.key_chord({"ctrl", "nosuchkey"}), std::invalid_argument);
         EXPECT_THROW(in.press_key(""), std::invalid_argument);
       },
       {}},
      {"a key Mac keyboards lack fails before any key goes down", 0, 0,
       [](auto& in) {
         EXPECT_THROW(in.key_chord({"shift", "playpause"}), std::invalid_argument);
         EXPECT_THROW(in.press_key("f24"), std::invalid_argument);
       },
       {}},
  });
}

// "a" repeated: the UTF-16 units of `n` of them, as the recorder writes them.
std::string units_a(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += '|';
    s += "U+0061";
  }
  return s;
}

std::vector<std::string> stretch(const std::string& units) {
  return {"keydown code=0x00 flags=none" + text_of(units), "keyup code=0x00 flags=none" + text_of(units)};
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(QuartzBackend, TextGoesAsUnicodeStretchesOfAtMostTwentyUnits) {
  const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  const std::string pair = "U+D83D|U+DE00";
  run({
      {"a word, one stretch", 0, 0, [](auto& in) { in.type_text("h\xC3\xA9"); }, stretch("U+0068|U+00E9")},
      {"twenty units fill one event", 0, 0, [](auto& in) { in.type_text(std::string(20, 'a')); },
       stretch(units_a(20))},
      {"the twenty-first starts the next", 0, 0, [](auto& in) { in.type_text(std::string(21, 'a')); },
       joined({stretch(units_a(20)), stretch(units_a(1))})},
      {"an astral character that fits exactly", 0, 0, [&](auto& in) { in.type_text(std::string(18, 'a') + grin); },
       stretch(units_a(18) + "|" + pair)},
      {"an astral character across the boundary moves whole to the next", 0, 0,
       [&](auto& in) { in.type_text(std::string(19, 'a') + grin + "a"); },
       joined({stretch(units_a(19)), stretch(pair + "|U+0061")})},
      {"line breaks and tabs are their keys between stretches", 0, 0,
       [](auto& in) { in.type_text("a\r\nb\tc"); },
       joined({stretch("U+0061"), {"keydown code=0x24 flags=none", "keyup code=0x24 flags=none"},
               stretch("U+0062"), {"keydown code=0x30 flags=none", "keyup code=0x30 flags=none"},
               stretch("U+0063")})},
      {"a control character refuses the whole text", 0, 0,
       [](auto& in) { EXPECT_THROW(in.type_text("abc\x01"), std::invalid_argument); }, {}},
      {"malformed UTF-8 refuses the whole text", 0, 0,
       [](auto& in) { EXPECT_THROW(in.type_text("abc\xC3"), std::invalid_argument); }, {}},
      {"nothing to type", 0, 0, [](auto& in) { in.type_text(""); }, {}},
  });
}

TEST(QuartzBackend, AllowedAtStartThereIsNothingToWarnAbout) {
  quartz::reset(two_displays(0, 0));
  EXPECT_EQ(platform::native_notice(), "");
  auto input = platform::make_native_synthesizer();
  input->click(MouseButton::left);
  EXPECT_EQ(quartz::posted().size(), 2u);
  // The prompt comes once a process at most (another test may have had it).
  const auto& checks = quartz::trust_checks();
  EXPECT_LE(std::count(checks.begin(), checks.end(), "prompt"), 1);
  EXPECT_EQ(checks.back(), "no prompt");
}

}  // namespace
}  // namespace kb
