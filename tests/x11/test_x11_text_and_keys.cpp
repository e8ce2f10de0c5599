// The X11 backend against a private Xvfb: text arrives as its characters
// whatever the layout, every key name reaches its key, and borrowed keycodes
// are given back.
#include "tests/x11/x11_input_fixture.h"

namespace kb {
namespace {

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

}  // namespace
}  // namespace kb
