// The macOS input backend's keyboard: keys, chords, media keys and text, as
// the exact events each request posts.
#include "tests/macos/quartz_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace kb {
namespace {

std::string text_of(const std::string& units) { return " text=" + units; }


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

}  // namespace
}  // namespace kb
