// The macOS key codes of the named keys and of the ANSI characters.
#include "platform/key_names.h"
#include "platform/macos/virtual_keys.h"

#include <gtest/gtest.h>

#include <set>

namespace kb::platform {
namespace {

using keys::Key;

std::optional<std::uint16_t> code_of(std::string_view name) { return macos::virtual_key(keys::find_named(name)->key); }

TEST(MacosKeys, NamedKeysHaveTheirMacCodes) {
  const std::pair<std::string_view, int> table[] = {
      {"enter", 0x24},    {"tab", 0x30},      {"space", 0x31},     {"backspace", 0x33}, {"delete", 0x75},
      {"esc", 0x35},      {"insert", 0x72},   {"up", 0x7E},        {"down", 0x7D},      {"left", 0x7B},
      {"right", 0x7C},    {"home", 0x73},     {"end", 0x77},       {"pageup", 0x74},    {"pagedown", 0x79},
      {"shift", 0x38},    {"shiftright", 0x3C}, {"ctrl", 0x3B},    {"ctrlright", 0x3E}, {"alt", 0x3A},
      {"altright", 0x3D}, {"altgr", 0x3D},    {"cmd", 0x37},       {"winright", 0x36},  {"capslock", 0x39},
      {"numlock", 0x47},  {"printscreen", 0x69}, {"scrolllock", 0x6B}, {"pause", 0x71},  {"menu", 0x6E},
      {"add", 0x45},      {"subtract", 0x4E},
      {"multiply", 0x43}, {"divide", 0x4B},   {"decimal", 0x41},   {"f1", 0x7A},        {"f2", 0x78},
      {"f3", 0x63},       {"f4", 0x76},       {"f5", 0x60},        {"f6", 0x61},        {"f7", 0x62},
      {"f8", 0x64},       {"f9", 0x65},       {"f10", 0x6D},       {"f11", 0x67},       {"f12", 0x6F},
      {"f13", 0x69},      {"f16", 0x6A},      {"f17", 0x40},       {"f19", 0x50},       {"f20", 0x5A},
      {"num0", 0x52},     {"num1", 0x53},     {"num7", 0x59},      {"num8", 0x5B},      {"num9", 0x5C},
  };
  for (const auto& [name, code] : table) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(code_of(name).has_value());
    EXPECT_EQ(*code_of(name), code);
  }
}

TEST(MacosKeys, KeysMacKeyboardsLackAndMediaKeysHaveNoCode) {
  for (std::string_view name :
       {"f21", "f24", "playpause", "nexttrack", "prevtrack", "stop", "volumeup", "volumedown", "volumemute"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(code_of(name).has_value());
  }
}

// The auxiliary control buttons' key types of IOKit's ev_keymap.h.
TEST(MacosKeys, MediaKeysAreSystemDefinedKeyTypes) {
  const std::pair<std::string_view, std::optional<std::uint32_t>> table[] = {
      {"volumeup", 0},   {"volumedown", 1},  {"volumemute", 7},     {"playpause", 16},
      {"nexttrack", 17}, {"prevtrack", 18},  {"stop", std::nullopt}, {"enter", std::nullopt},
  };
  for (const auto& [name, type] : table) {
    SCOPED_TRACE(name);
    EXPECT_EQ(macos::media_key(keys::find_named(name)->key), type);
  }
}

TEST(MacosKeys, KeypadDigitsAreTenDistinctCodes) {
  std::set<std::uint16_t> codes;
  for (int n = 0; n < keys::KEYPAD_DIGITS; ++n) codes.insert(*macos::virtual_key(keys::keypad_digit(n)));
  EXPECT_EQ(codes.size(), 10u);
  EXPECT_EQ(codes.count(0x5A), 0u);  // F20 sits between keypad 7 and 8
}

TEST(MacosKeys, AnsiCharactersAndModifiers) {
  const std::pair<char32_t, int> table[] = {{U'a', 0x00}, {U'A', 0x00}, {U's', 0x01}, {U'z', 0x06}, {U'b', 0x0B},
                                            {U'q', 0x0C}, {U't', 0x11}, {U'o', 0x1F}, {U'p', 0x23}, {U'l', 0x25},
                                            {U'n', 0x2D}, {U'm', 0x2E}, {U'1', 0x12}, {U'5', 0x17}, {U'6', 0x16},
                                            {U'0', 0x1D}, {U'-', 0x1B}, {U'=', 0x18}, {U'/', 0x2C}, {U'`', 0x32}};
  for (const auto& [c, code] : table) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_EQ(macos::ansi_key(c), code);
  }
  for (char32_t c : {U'!', U'\u00E9', U'\U0001F600'}) EXPECT_FALSE(macos::ansi_key(c).has_value());
  // 26 letters on 26 keys.
  std::set<std::uint16_t> letters;
  for (char32_t c = U'a'; c <= U'z'; ++c) letters.insert(*macos::ansi_key(c));
  EXPECT_EQ(letters.size(), 26u);

  EXPECT_EQ(macos::modifier_of(*code_of("shiftleft")), macos::Modifier::shift);
  EXPECT_EQ(macos::modifier_of(*code_of("ctrlright")), macos::Modifier::control);
  EXPECT_EQ(macos::modifier_of(*code_of("altgr")), macos::Modifier::option);
  EXPECT_EQ(macos::modifier_of(*code_of("winright")), macos::Modifier::command);
  EXPECT_EQ(macos::modifier_of(*code_of("capslock")), macos::Modifier::none);
  EXPECT_EQ(macos::modifier_of(*code_of("enter")), macos::Modifier::none);
}

}  // namespace
}  // namespace kb::platform
