// The macOS input backend against the recorder of the system calls it makes:
// each request, the exact events it posts. The pointer lives on two displays,
// the second to the right of the main one, higher and shorter:
//
//   (1920,-300) +-----------+
//   (0,0) +-----|           |
//         |  A  |     B     | (3199,723)
//         |     |-----------+
//         +-----+ (1919,1079)
#include "tests/macos/quartz_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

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
  std::function<void(quartz::Desktop&)> desktop = {};  // anything else about the system
};

// Each case on a synthesizer of its own, which leaves no object unreleased.
// The clock stands still unless a case moves it. The suppression interval of
// the events' source is 0, or the recorder would write " suppressing" on
// each line.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    quartz::Desktop desktop = two_displays(c.x, c.y);
    if (c.desktop) c.desktop(desktop);
    quartz::reset(desktop);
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

std::vector<std::string> left_click(const std::string& at, int state) {
  const std::string s = " button=0 click=" + std::to_string(state);
  return {"leftdown " + at + s, "leftup " + at + s};
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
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
      {"ctrl+shift+t: down in order, up in reverse, the letter as its key alone", 0, 0,
       [](auto& in) { in.key_chord({"ctrl", "shift", "t"}); },
       {"keydown code=0x3B flags=control", "keydown code=0x38 flags=shift+control",
        "keydown code=0x11 flags=shift+control", "keyup code=0x11 flags=shift+control",
        "keyup code=0x38 flags=control", "keyup code=0x3B flags=none"}},
      {"command+option+shift+escape, right-hand keys", 0, 0,
       [](auto& in) { in.key_chord({"cmd", "altright", "shiftright", "esc"}); },
       {"keydown code=0x37 flags=command", "keydown code=0x3D flags=option+command",
        "keydown code=0x3C flags=shift+option+command", "keydown code=0x35 flags=shift+option+command",
        "keyup code=0x35 flags=shift+option+command", "keyup code=0x3C flags=option+command",
        "keyup code=0x3D flags=command", "keyup code=0x37 flags=none"}},
      {"function and keypad keys say so in their flags", 0, 0, [](auto& in) { in.key_chord({"f5", "num9"}); },
       {"keydown code=0x60 flags=fn", "keydown code=0x5C flags=numpad", "keyup code=0x5C flags=numpad",
        "keyup code=0x60 flags=fn"}},
      {"an unknown name fails before any key goes down", 0, 0,
       [](auto& in) {
         EXPECT_THROW(in.key_chord({"ctrl", "nosuchkey"}), std::invalid_argument);
         EXPECT_THROW(in.press_key(""), std::invalid_argument);
       },
       {}},
      {"a key Mac keyboards lack fails before any key goes down", 0, 0,
       [](auto& in) {
         EXPECT_THROW(in.key_chord({"shift", "stop"}), std::invalid_argument);
         EXPECT_THROW(in.press_key("f24"), std::invalid_argument);
       },
       {}},
  });
}

// Real events of the arrows carry the numeric-pad and function-key flags, of
// the F keys and the other navigation keys the function-key flag; shortcuts
// such as Control+arrow (switching Spaces) are matched with them.
TEST(QuartzBackend, NavigationKeysKeepTheirOwnFlagsInChords) {
  run({
      {"an arrow alone", 0, 0, [](auto& in) { in.press_key("left"); },
       {"keydown code=0x7B flags=fn+numpad", "keyup code=0x7B flags=fn+numpad"}},
      {"control+right: the chord's flag beside the arrow's own", 0, 0,
       [](auto& in) { in.key_chord({"ctrl", "right"}); },
       {"keydown code=0x3B flags=control", "keydown code=0x7C flags=control+fn+numpad",
        "keyup code=0x7C flags=control+fn+numpad", "keyup code=0x3B flags=none"}},
      {"shift+command+up", 0, 0, [](auto& in) { in.key_chord({"shift", "cmd", "up"}); },
       {"keydown code=0x38 flags=shift", "keydown code=0x37 flags=shift+command",
        "keydown code=0x7E flags=shift+command+fn+numpad", "keyup code=0x7E flags=shift+command+fn+numpad",
        "keyup code=0x37 flags=shift", "keyup code=0x38 flags=none"}},
      {"home, end, page up and down, forward delete, help: the function-key flag", 0, 0,
       [](auto& in) {
         for (const char* k : {"home", "end", "pageup", "pagedown", "delete", "insert"}) in.press_key(k);
       },
       {"keydown code=0x73 flags=fn", "keyup code=0x73 flags=fn", "keydown code=0x77 flags=fn",
        "keyup code=0x77 flags=fn", "keydown code=0x74 flags=fn", "keyup code=0x74 flags=fn",
        "keydown code=0x79 flags=fn", "keyup code=0x79 flags=fn", "keydown code=0x75 flags=fn",
        "keyup code=0x75 flags=fn", "keydown code=0x72 flags=fn", "keyup code=0x72 flags=fn"}},
      {"option+f12 and keypad plus", 0, 0, [](auto& in) { in.key_chord({"alt", "f12", "add"}); },
       {"keydown code=0x3A flags=option", "keydown code=0x6F flags=option+fn",
        "keydown code=0x45 flags=option+numpad", "keyup code=0x45 flags=option+numpad",
        "keyup code=0x6F flags=option+fn", "keyup code=0x3A flags=none"}},
      {"keys without flags of their own", 0, 0, [](auto& in) { in.key_chord({"ctrl", "enter", "tab", "esc"}); },
       {"keydown code=0x3B flags=control", "keydown code=0x24 flags=control", "keydown code=0x30 flags=control",
        "keydown code=0x35 flags=control", "keyup code=0x35 flags=control", "keyup code=0x30 flags=control",
        "keyup code=0x24 flags=control", "keyup code=0x3B flags=none"}},
      {"forward delete typed in text", 0, 0, [](auto& in) { in.type_text("\x7F"); },
       {"keydown code=0x75 flags=fn", "keyup code=0x75 flags=fn"}},
  });
}

// Cocoa reads a key event's string: a chord's character goes without one, so
// that the system makes of the key what its modifiers make of it.
TEST(QuartzBackend, CharactersUnderModifiersGoAsTheirKeys) {
  run({
      {"shift+a is the A key with Shift, no \"a\"", 0, 0, [](auto& in) { in.key_chord({"shift", "a"}); },
       {"keydown code=0x38 flags=shift", "keydown code=0x00 flags=shift", "keyup code=0x00 flags=shift",
        "keyup code=0x38 flags=none"}},
      {"command+shift+t", 0, 0, [](auto& in) { in.key_chord({"cmd", "shift", "T"}); },
       {"keydown code=0x37 flags=command", "keydown code=0x38 flags=shift+command",
        "keydown code=0x11 flags=shift+command", "keyup code=0x11 flags=shift+command",
        "keyup code=0x38 flags=command", "keyup code=0x37 flags=none"}},
      {"a character before any modifier keeps its text", 0, 0, [](auto& in) { in.key_chord({"a", "shift"}); },
       {"keydown code=0x00 flags=none text=U+0061", "keydown code=0x38 flags=shift", "keyup code=0x38 flags=none",
        "keyup code=0x00 flags=none text=U+0061"}},
      {"a character no key types keeps its text under a modifier", 0, 0,
       [](auto& in) { in.key_chord({"alt", "\xC3\xA9"}); },
       {"keydown code=0x3A flags=option", "keydown code=0x00 flags=option text=U+00E9",
        "keyup code=0x00 flags=option text=U+00E9", "keyup code=0x3A flags=none"}},
  });
}

// The media keys are system-defined events (NSEventTypeSystemDefined, 14) of
// subtype 8, data1 holding the NX key type in its upper 16 bits and the key's
// state, 0xA down or 0xB up, in bits 8 to 15; data2 -1.
std::vector<std::string> media(const std::string& type_hex) {
  return {"systemdefined type=14 subtype=8 data1=0x00" + type_hex + "0A00 data2=-1 flags=0xA00 (0,0)",
          "systemdefined type=14 subtype=8 data1=0x00" + type_hex + "0B00 data2=-1 flags=0xB00 (0,0)"};
}

TEST(QuartzBackend, MediaKeysAreSystemDefinedEvents) {
  run({
      {"volume up", 0, 0, [](auto& in) { in.press_key("volumeup"); }, media("00")},
      {"volume down", 0, 0, [](auto& in) { in.press_key("volumedown"); }, media("01")},
      {"mute", 0, 0, [](auto& in) { in.press_key("volumemute"); }, media("07")},
      {"play/pause", 0, 0, [](auto& in) { in.press_key("playpause"); }, media("10")},
      {"next", 0, 0, [](auto& in) { in.press_key("nexttrack"); }, media("11")},
      {"previous", 0, 0, [](auto& in) { in.press_key("prevtrack"); }, media("12")},
      {"in a chord, between the other keys", 0, 0, [](auto& in) { in.key_chord({"shift", "volumeup"}); },
       joined({{"keydown code=0x38 flags=shift"}, media("00"), {"keyup code=0x38 flags=none"}})},
      {"without AppKit nothing is posted", 0, 0,
       [](auto& in) { EXPECT_THROW(in.key_chord({"shift", "volumeup"}), std::runtime_error); }, {},
       [](auto& d) { d.appkit = false; }},
  });
}

// A posted Caps Lock key does not toggle the lock on current macOS, and a
// posted contextual-menu key opens nothing: both are refused before any key
// goes down.
TEST(QuartzBackend, CapsLockAndTheMenuKeyAreRefused) {
  run({
      {"caps lock", 0, 0,
       [](auto& in) {
         try {
           in.key_chord({"shift", "capslock"});
           ADD_FAILURE() << "no failure";
         } catch (const std::invalid_argument& e) {
           EXPECT_NE(std::string(e.what()).find("Caps Lock"), std::string::npos) << e.what();
         }
         EXPECT_THROW(in.press_key("capslock"), std::invalid_argument);
       },
       {}},
      {"the contextual-menu key", 0, 0,
       [](auto& in) {
         EXPECT_THROW(in.press_key("menu"), std::invalid_argument);
         EXPECT_THROW(in.key_chord({"ctrl", "apps"}), std::invalid_argument);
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
  ASSERT_GE(checks.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(checks.end() - 2, checks.end()),
            (std::vector<std::string>{"no prompt", "post access"}));
  EXPECT_EQ(quartz::warnings(), std::vector<std::string>{});
}

constexpr char WHERE[] = "System Settings \xE2\x86\x92 Privacy & Security \xE2\x86\x92 Accessibility";

// What one request gave: "posted" with the number of events, or the failure.
std::string outcome(const std::function<void()>& request) {
  const auto before = quartz::posted().size();
  try {
    request();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "posted " + std::to_string(quartz::posted().size() - before);
}

// A grant withdrawn while the program runs is noticed at the next input after
// a pause, with a warning record each time it goes; input that follows at
// once is not asked about again.
TEST(QuartzBackend, APermissionWithdrawnWhileRunningIsNoticedAfterAPause) {
  quartz::reset(two_displays(100, 100));
  auto input = platform::make_native_synthesizer();
  const auto click = [&] { input->click(MouseButton::left); };
  const std::string refused =
      std::string("macOS does not let this program control the computer: allow it in ") + WHERE;

  EXPECT_EQ(outcome(click), "posted 2");
  const auto asked = quartz::trust_checks().size();
  quartz::advance_clock(1);
  EXPECT_EQ(outcome(click), "posted 2");
  EXPECT_EQ(quartz::trust_checks().size(), asked);  // input goes on: not asked

  quartz::set_trusted(false);
  quartz::advance_clock(3);
  EXPECT_EQ(outcome(click), refused);
  EXPECT_EQ(quartz::warnings(), std::vector<std::string>{refused});
  EXPECT_EQ(outcome([&] { input->press_key("a"); }), refused);  // asked again, no second warning
  EXPECT_EQ(quartz::warnings().size(), 1u);

  quartz::set_trusted(true);  // allowed again: the next request goes through
  EXPECT_EQ(outcome([&] { input->scroll(1); }), "posted 1");
  quartz::set_trusted(false);
  quartz::advance_clock(10);
  EXPECT_EQ(outcome([&] { input->move_relative(1, 0); }), refused);
  EXPECT_EQ(quartz::warnings(), (std::vector<std::string>{refused, refused}));
  input.reset();
  EXPECT_EQ(quartz::live_objects(), 0);
}

// A grant that the list still shows but that no longer lets events through
// (an ad-hoc signed program rebuilt): Accessibility says yes, the post
// preflight no. Each new synthesizer asks at its first input; the warning
// comes since all was well at start-up.
TEST(QuartzBackend, AStaleGrantIsNamedWithItsCure) {
  quartz::reset(two_displays(100, 100));
  EXPECT_EQ(platform::native_notice(), "");
  quartz::set_post_access(false);
  const auto asked = quartz::trust_checks().size();
  auto input = platform::make_native_synthesizer();
  const std::string stale = std::string("macOS drops this program's input although it is listed in ") + WHERE +
                            ": remove it from that list and add it again";
  EXPECT_EQ(outcome([&] { input->key_chord({"cmd", "c"}); }), stale);
  EXPECT_EQ(std::vector<std::string>(quartz::trust_checks().begin() + asked, quartz::trust_checks().end()),
            (std::vector<std::string>{"no prompt", "post access"}));
  EXPECT_EQ(quartz::warnings(), std::vector<std::string>{stale});
  EXPECT_EQ(quartz::posted(), std::vector<std::string>{});
  quartz::set_post_access(true);
  EXPECT_EQ(outcome([&] { input->key_chord({"cmd", "c"}); }), "posted 4");
}

}  // namespace
}  // namespace kb
