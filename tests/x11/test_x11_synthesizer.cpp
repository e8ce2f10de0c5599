// The X11 backend against a private Xvfb: the pointer really moves, a window
// receives the buttons, wheel and keys in order, text arrives as its
// characters whatever the layout, and borrowed keycodes are given back.
#include <gtest/gtest.h>

#include "platform/input_synthesizer.h"
#include "tests/support/test_support.h"
#include "tests/support/x11_window.h"
#include "tests/support/xvfb.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include <fstream>
#include <unistd.h>

// Xlib's macros (None, Bool, ...) clash with GoogleTest's names: last.
#include "platform/x11/connection.h"
#include "platform/x11/keymap.h"
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kb {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

std::size_t characters(const std::string& utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

class X11Input : public ::testing::Test {
 protected:
  X11Input() : window(xvfb.display()) {
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    ::unsetenv("KB_INPUT_BACKEND");
    factory = std::make_unique<platform::InputFactory>();
    input = factory->make();
  }

  // The events a key name gives, less the Shift the layout may need for it.
  Events key_events(const std::string& name) {
    window.clear();
    input->press_key(name);
    Events out;
    for (const auto& e : window.events(2)) {
      if (e.find("Shift_L") == std::string::npos || name.find("shift") != std::string::npos) out.push_back(e);
    }
    return out;
  }

  void set_layout(const std::string& layouts, int group) {
    if (!layouts.empty()) {
      test::ChildProcess p({{"/usr/bin/setxkbmap", "-display", xvfb.display(), "-layout", layouts}});
      ASSERT_EQ(p.wait(), 0) << p.err();
    }
    XkbLockGroup(window.display(), XkbUseCoreKbd, group);
    XSync(window.display(), False);
  }

  test::Xvfb xvfb;
  test::X11Window window;
  std::unique_ptr<platform::InputFactory> factory;  // chosen once the environment is set
  std::unique_ptr<platform::InputSynthesizer> input;
};

TEST_F(X11Input, PointerMovesByTheOffsetsWithFractionsCarried) {
  window.warp(100, 100);
  struct Moves {
    int times;
    double dx, dy;
    int x, y;  // where the pointer is afterwards
  };
  for (const auto& m : std::vector<Moves>{
           {1, 10, -5, 110, 95},
           {10, 0.5, 0.25, 115, 97},
           {4, -0.5, 0.125, 113, 98},
           {1, 0, 0, 113, 98},
           {3, -33.4, 0, 13, 98},
       }) {
    for (int i = 0; i < m.times; ++i) input->move_relative(m.dx, m.dy);
    const std::pair expected{m.x, m.y};
    EXPECT_TRUE(test::eventually([&] { return window.pointer() == expected; }))
        << "at " << window.pointer().first << "," << window.pointer().second << " instead of " << m.x << "," << m.y;
  }
}

TEST_F(X11Input, HeldMovesGoOutWithAFlushOrWithTheNextCallOfAnotherKind) {
  window.warp(100, 100);
  input->hold_pointer_flushes(true);
  input->move_relative(5, 0);
  input->move_relative(5, 0);
  input->flush();
  EXPECT_TRUE(test::eventually([&] { return window.pointer() == std::pair{110, 100}; }, 5s));
  input->move_relative(0, 7);
  input->press_key("shift");  // synced with the server, the held move before it included
  EXPECT_EQ(window.pointer(), (std::pair{110, 107}));
  input->hold_pointer_flushes(false);
  input->move_relative(-10, 0);
  EXPECT_TRUE(test::eventually([&] { return window.pointer() == std::pair{100, 107}; }, 5s));
}

TEST_F(X11Input, ButtonsWheelAndKeysArriveInOrder) {
  input->click(platform::MouseButton::left);
  input->click(platform::MouseButton::right);
  input->click(platform::MouseButton::middle);
  input->double_click();
  input->scroll(2);
  input->scroll(-1);
  input->scroll(0);
  input->scroll_horizontal(2);
  input->scroll_horizontal(-1);
  input->scroll_horizontal(0);
  input->press_key("a");
  input->key_chord({"ctrl", "c"});
  input->key_chord({"ctrl", "+"});  // '+' needs Shift on this layout
  input->key_chord({"shift", "A"});  // Shift is held once, not twice
  const Events expected = {
      "press 1",        "release 1",     "press 3",       "release 3",        "press 2",        "release 2",
      "press 1",        "release 1",     "press 1",       "release 1",        "press 4",        "release 4",
      "press 4",        "release 4",     "press 5",       "release 5",        "press 7",        "release 7",
      "press 7",        "release 7",     "press 6",       "release 6",        "down a",         "up a",
      "down Control_L", "down c",        "up c",          "up Control_L",     "down Control_L", "down Shift_L",
      "down plus",      "up plus",       "up Shift_L",    "up Control_L",     "down Shift_L",   "down A",
      "up A",           "up Shift_L",
  };
  EXPECT_EQ(window.events(expected.size()), expected);
}

// Runs of the same event as one: motion comes in as many events as the
// server likes.
Events collapsed(const Events& events) {
  Events out;
  for (const auto& e : events) {
    if (out.empty() || out.back() != e) out.push_back(e);
  }
  return out;
}

TEST_F(X11Input, AHeldButtonDragsAndIsPressedAndReleasedOnce) {
  using platform::MouseButton;
  window.warp(100, 100);
  window.watch_motion();
  window.clear();
  input->press_button(MouseButton::left);
  input->press_button(MouseButton::left);  // held already: nothing
  EXPECT_TRUE(test::eventually([&] { return window.buttons() == 1u; }, 5s));
  input->move_relative(20, 0);
  input->move_relative(0, 10);
  EXPECT_TRUE(test::eventually([&] { return window.pointer() == std::pair{120, 110}; }, 5s));
  input->release_button(MouseButton::left);
  input->release_button(MouseButton::left);  // up already: nothing
  input->release_button(MouseButton::right);  // never down: nothing
  input->move_relative(5, 0);
  EXPECT_TRUE(test::eventually([&] { return window.pointer() == std::pair{125, 110}; }, 5s));
  input->click(MouseButton::middle);  // a marker: nothing else came before it
  EXPECT_EQ(collapsed(window.events(6)),
            (Events{"press 1", "drag 1", "release 1", "move", "press 2", "release 2"}));
  EXPECT_EQ(window.buttons(), 0u);
}

TEST_F(X11Input, ButtonsStillHeldAreReleasedWhenTheSynthesizerGoes) {
  using platform::MouseButton;
  input->press_button(MouseButton::left);
  input->press_button(MouseButton::right);
  EXPECT_TRUE(test::eventually([&] { return window.buttons() == (1u | 4u); }, 5s));
  input->click(MouseButton::right);  // a click leaves it up, held or not
  EXPECT_TRUE(test::eventually([&] { return window.buttons() == 1u; }, 5s));
  input.reset();
  EXPECT_TRUE(test::eventually([&] { return window.buttons() == 0u; }, 5s)) << window.buttons();
  // The X server takes no second press of a button that is down: the click is its release.
  EXPECT_EQ(window.events(4), (Events{"press 1", "press 3", "release 3", "release 1"}));
}

TEST_F(X11Input, TextArrivesAsItsCharactersWhateverTheLayout) {
  struct Case {
    std::string layouts;  // for setxkbmap; empty keeps the current one
    int group;            // the active layout
    std::string text;
    bool borrows;  // the layout lacks some of the characters
  };
  for (const auto& c : std::vector<Case>{
           {"", 0, "h\xc3\xa9llo \xe2\x82\xac\xf0\x9f\x98\x80\n", true},
           {"", 0, "Hi! ~{}", false},
           {"de", 0, "\xe2\x82\xac@\xc3\x9f\xc3\xa4\xc3\x84|z", false},  // AltGr, Shift, the layout's own letters
           {"us,ru", 1, "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, Hi", true},
       }) {
    SCOPED_TRACE(c.text);
    set_layout(c.layouts, c.group);
    window.clear();
    const auto before = window.keyboard_mapping();
    input->type_text(c.text);
    EXPECT_EQ(window.typed(characters(c.text)), c.text);
    EXPECT_EQ(window.keyboard_mapping() != before, c.borrows);
  }
}

TEST_F(X11Input, BorrowedKeycodesAreGivenBack) {
  const auto before = window.keyboard_mapping();
  input->type_text("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc7\x85");
  input->press_key("f13");  // not on this layout either
  EXPECT_EQ(window.typed(5), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc7\x85<?>");
  EXPECT_NE(window.keyboard_mapping(), before);
  input.reset();
  EXPECT_EQ(window.keyboard_mapping(), before);
}

TEST_F(X11Input, SpareKeycodesAreReusedLeastRecentlyUsedFirst) {
  // Words of characters the layout lacks, four times as many distinct ones
  // as there are spare keycodes to borrow; each word is read back before the
  // next one remaps keycodes.
  const auto before = window.keyboard_mapping();
  for (char32_t first = 0x3041; first < 0x3041 + 64; first += 8) {
    std::string word;
    for (char32_t c = first; c < first + 8; ++c) {
      word += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
               static_cast<char>(0x80 | (c & 0x3F))};
    }
    word += "\xc3\xa9";  // used in every word, so never the least recently used
    window.clear();
    input->type_text(word);
    EXPECT_EQ(window.typed(9), word);
  }
  input.reset();
  EXPECT_EQ(window.keyboard_mapping(), before);
}

TEST_F(X11Input, EveryKeyNameReachesItsKey) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"enter", "Return"},      {"Return", "Return"},     {"tab", "Tab"},
      {"space", "space"},       {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"del", "Delete"},        {"esc", "Escape"},        {"escape", "Escape"},
      {"insert", "Insert"},     {"up", "Up"},             {"down", "Down"},
      {"left", "Left"},         {"right", "Right"},       {"home", "Home"},
      {"end", "End"},           {"pageup", "Prior"},      {"pgup", "Prior"},
      {"pagedown", "Next"},     {"PgDn", "Next"},         {"f1", "F1"},
      {"f12", "F12"},           {"f13", "F13"},           {"f24", "F24"},
      {"shift", "Shift_L"},     {"shiftleft", "Shift_L"}, {"shiftright", "Shift_R"},
      {"ctrl", "Control_L"},    {"control", "Control_L"}, {"ctrlleft", "Control_L"},
      {"ctrlright", "Control_R"}, {"alt", "Alt_L"},       {"altleft", "Alt_L"},
      {"altright", "Alt_R"},    {"altgr", "ISO_Level3_Shift"}, {"win", "Super_L"},
      {"super", "Super_L"},     {"command", "Super_L"},   {"cmd", "Super_L"},
      {"meta", "Super_L"},      {"winleft", "Super_L"},   {"winright", "Super_R"},
      {"scrolllock", "Scroll_Lock"}, {"printscreen", "Print"}, {"prtsc", "Print"},
      {"pause", "Pause"},       {"menu", "Menu"},         {"apps", "Menu"},
      {"volumeup", "XF86AudioRaiseVolume"}, {"volumedown", "XF86AudioLowerVolume"},
      {"volumemute", "XF86AudioMute"}, {"playpause", "XF86AudioPlay"}, {"nexttrack", "XF86AudioNext"},
      {"prevtrack", "XF86AudioPrev"}, {"stop", "XF86AudioStop"}, {"add", "KP_Add"},
      {"subtract", "KP_Subtract"}, {"multiply", "KP_Multiply"}, {"divide", "KP_Divide"},
      {"decimal", "KP_Decimal"}, {"separator", "KP_Separator"},
      {"num0", "KP_0"},         {"num5", "KP_5"},         {"a", "a"},
      {"\xc3\xa9", "eacute"},
      // The locks change what later keys give; the synthesizer allows for that.
      {"capslock", "Caps_Lock"}, {"a", "a"},             {"numlock", "Num_Lock"},
      {"num9", "KP_9"},         {"decimal", "KP_Decimal"},
  };
  for (const auto& [name, keysym] : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(key_events(name), (Events{"down " + keysym, "up " + keysym}));
  }
}

TEST_F(X11Input, UnknownKeyNamesFailBeforeAnyKeyMoves) {
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { input->press_key("nosuch"); },
           [&] { input->key_chord({"ctrl", "nosuch"}); },
       }) {
    try {
      call();
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Unknown key name: nosuch");
    }
  }
  input->press_key("b");
  EXPECT_EQ(window.events(2), (Events{"down b", "up b"}));
}

TEST_F(X11Input, AChordNeedingMoreSpareKeycodesThanThereAreFailsBeforeAnyKeyMoves) {
  const auto before = window.keyboard_mapping();
  std::vector<std::string> chord;
  for (char32_t c = 0x3041; c < 0x3041 + 17; ++c) {
    chord.push_back({static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (c & 0x3F))});
  }
  try {
    input->key_chord(chord);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot press the chord: 17 of its keys are not on this layout, and there are 16 spare "
                           "keycodes for them");
  }
  EXPECT_EQ(window.keyboard_mapping(), before) << "nothing was remapped";
  input->press_key("b");
  EXPECT_EQ(window.events(2), (Events{"down b", "up b"}));
}

// Gives every keycode without a keysym one, so that the synthesizer has none
// to borrow.
void fill_empty_keycodes(Display* dpy) {
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(dpy, &min, &max);
  KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min), max - min + 1, &per);
  for (int keycode = min; keycode <= max; ++keycode) {
    const KeySym* syms = map + (keycode - min) * per;
    if (std::all_of(syms, syms + per, [](KeySym k) { return k == NoSymbol; })) {
      KeySym filler = XK_F35;
      XChangeKeyboardMapping(dpy, keycode, 1, &filler, 1);
    }
  }
  XFree(map);
  XSync(dpy, False);
}

TEST_F(X11Input, RefusedTextTypesNothingOfIt) {
  const std::string long_start(4600, 'a');
  struct Case {
    std::string text;
    std::string failure;
    bool no_spare_keycodes;
  };
  for (const auto& c : std::vector<Case>{
           {long_start + "\xf0\x9f\xbf\xbe", "cannot type U+1FFFE", false},  // a noncharacter has no keysym
           {"ab\xc3\xa9\xef\xbf\xbe" "cd", "cannot type U+FFFE", false},   // after one that borrows a keycode
           {long_start + "\xe2\x82\xac", "cannot type U+20AC: it has no key on this layout", true},
       }) {
    SCOPED_TRACE(c.failure);
    if (c.no_spare_keycodes) {
      input.reset();  // gives the borrowed keycodes back, to be filled too
      fill_empty_keycodes(window.display());
      input = factory->make();
    }
    window.clear();
    try {
      input->type_text(c.text);
      ADD_FAILURE() << "typed";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.failure);
    }
    input->press_key("x");
    EXPECT_EQ(window.events(2), (Events{"down x", "up x"}));
  }
}

TEST_F(X11Input, AnXErrorFailsOnlyTheBatchThatCausedIt) {
  platform::x11::Connection connection;
  Display* dpy = connection.display();
  const Window bogus = 0x1fffffff;
  XDestroyWindow(dpy, bogus);  // outside any batch: nobody's failure
  connection.flush();
  connection.begin_batch();
  EXPECT_NO_THROW(connection.end_batch());
  connection.begin_batch();
  XDestroyWindow(dpy, bogus);
  try {
    connection.end_batch();
    ADD_FAILURE() << "the error went unnoticed";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("BadWindow"), std::string::npos) << e.what();
  }
  connection.begin_batch();
  EXPECT_NO_THROW(connection.end_batch());
  // The synthesizer on its own connection is untouched.
  input->press_key("x");
  EXPECT_EQ(window.events(2), (Events{"down x", "up x"}));
}

// The keyboard map's view of the display asks for the XKB events it reads
// and no others, and they are read whenever the connection waits for the
// server: nothing piles up in Xlib's queue, whatever the traffic.
TEST(X11KeymapEvents, PointerTrafficQueuesNoneAndLayoutChangesAreTakenUp) {
  test::Xvfb xvfb;
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  test::ChildProcess layouts({{"/usr/bin/setxkbmap", "-display", xvfb.display(), "-layout", "us,ru"}});
  ASSERT_EQ(layouts.wait(), 0) << layouts.err();
  platform::x11::Connection connection;
  Display* dpy = connection.display();
  platform::x11::Keymap keymap(dpy);
  connection.set_event_sink([&](XEvent& ev) { keymap.take(ev); });
  connection.begin_batch();
  keymap.refresh();
  connection.end_batch();
  const char32_t cyrillic_pe = 0x43F;
  EXPECT_EQ(keymap.find_character(cyrillic_pe), std::nullopt) << "the first layout is active";

  // Buttons and the wheel change the pointer's part of the keyboard state.
  for (int i = 0; i < 20'000; ++i) {
    XTestFakeButtonEvent(dpy, 4, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 4, False, CurrentTime);
  }
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XSync(dpy, False);  // every event those caused is read now
  EXPECT_EQ(XEventsQueued(dpy, QueuedAlready), 0);

  // Another client switches to the second layout; the events that says so
  // are read by the next wait for the server and reach the map.
  test::X11Window other(xvfb.display());
  XkbLockGroup(other.display(), XkbUseCoreKbd, 1);
  XSync(other.display(), False);
  connection.begin_batch();
  connection.end_batch();
  EXPECT_EQ(XEventsQueued(dpy, QueuedAlready), 0);
  keymap.refresh();
  EXPECT_NE(keymap.find_character(cyrillic_pe), std::nullopt);
}

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

TEST(X11InputMemory, ScrollingAfterAKeyPressKeepsMemoryFlat) {
  test::Xvfb xvfb;
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  ::unsetenv("KB_INPUT_BACKEND");
  const platform::InputFactory factory;
  const auto input = factory.make();
  input->press_key("a");  // the keyboard map is read, and listens from now on
  input->scroll(-platform::MAX_SCROLL_NOTCHES);
  [[maybe_unused]] const long before = resident_kib();
  for (int i = 0; i < 20; ++i) input->scroll(platform::MAX_SCROLL_NOTCHES);
  input->click(platform::MouseButton::left);
  [[maybe_unused]] const long after = resident_kib();
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer holds freed memory back, so RSS says nothing there
  EXPECT_LT(after - before, 4 * 1024) << "RSS " << before << " -> " << after << " KiB";
#endif
  input->press_key("b");  // still working
}

TEST(X11InputWithoutDisplay, EveryCallFailsWithTheReason) {
  ::unsetenv("DISPLAY");
  ::unsetenv("KB_INPUT_BACKEND");
  const platform::InputFactory factory;
  const auto input = factory.make();
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { input->move_relative(1, 1); },
           [&] { input->click(platform::MouseButton::left); },
           [&] { input->double_click(); },
           [&] { input->scroll(1); },
           [&] { input->scroll_horizontal(1); },
           [&] { input->press_key("a"); },
           [&] { input->type_text("a"); },
           [&] { input->key_chord({"ctrl", "c"}); },
       }) {
    try {
      call();
      ADD_FAILURE() << "succeeded without a display";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "cannot reach the X display: DISPLAY is not set");
    }
  }
  EXPECT_EQ(factory.notice(), "");
}

}  // namespace
}  // namespace kb
