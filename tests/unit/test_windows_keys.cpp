// The Windows input backend's pure parts: virtual-key codes of the named
// keys, extended keys, the absolute pointer scale and wheel units.
#include "platform/input_synthesizer.h"
#include "platform/key_names.h"
#include "platform/windows/virtual_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kb::platform {
namespace {

std::uint16_t vk_of(const std::string& name) { return windows::virtual_key(keys::parse_key_name(name).key->key); }

TEST(WindowsKeys, VirtualKeysOfNamedKeys) {
  const std::vector<std::pair<std::string, std::uint16_t>> cases = {
      {"enter", 0x0D},     {"tab", 0x09},        {"space", 0x20},      {"backspace", 0x08},
      {"delete", 0x2E},    {"esc", 0x1B},        {"insert", 0x2D},     {"pgup", 0x21},
      {"pagedown", 0x22},  {"end", 0x23},        {"home", 0x24},       {"left", 0x25},
      {"up", 0x26},        {"right", 0x27},      {"down", 0x28},       {"shift", 0x10},
      {"shiftleft", 0xA0}, {"shiftright", 0xA1}, {"ctrl", 0x11},       {"ctrlleft", 0xA2},
      {"ctrlright", 0xA3}, {"alt", 0x12},        {"altleft", 0xA4},    {"altright", 0xA5},
      {"altgr", 0xA5},     {"win", 0x5B},        {"cmd", 0x5B},        {"winright", 0x5C},
      {"capslock", 0x14},  {"numlock", 0x90},    {"scrolllock", 0x91}, {"prtsc", 0x2C},
      {"pause", 0x13},     {"apps", 0x5D},       {"volumeup", 0xAF},   {"volumedown", 0xAE},
      {"volumemute", 0xAD}, {"playpause", 0xB3}, {"nexttrack", 0xB0},  {"prevtrack", 0xB1},
      {"stop", 0xB2},      {"add", 0x6B},        {"subtract", 0x6D},   {"multiply", 0x6A},
      {"divide", 0x6F},    {"decimal", 0x6E},    {"separator", 0x6C},  {"f1", 0x70},
      {"f12", 0x7B},       {"f24", 0x87},        {"num0", 0x60},       {"num9", 0x69},
  };
  for (const auto& [name, vk] : cases) EXPECT_EQ(vk_of(name), vk) << name;
}

TEST(WindowsKeys, EveryNamedKeyHasACode) {
  for (int i = 0; i <= static_cast<int>(keys::keypad_digit(9)); ++i) {
    EXPECT_NE(windows::virtual_key(static_cast<keys::Key>(i)), 0) << "key " << i;
  }
}

TEST(WindowsKeys, ExtendedKeysAreTheNavigationBlockRightModifiersAndMedia) {
  for (const std::string name : {"insert", "delete", "home", "end", "pgup", "pgdn", "left", "up", "ctrlright",
                                 "altright", "win", "winright", "apps", "divide", "numlock", "prtsc", "volumeup",
                                 "playpause"}) {
    EXPECT_TRUE(windows::is_extended(vk_of(name))) << name;
  }
  for (const std::string name : {"enter", "shift", "ctrl", "ctrlleft", "alt", "altleft", "num5", "add", "f1",
                                 "space", "esc"}) {
    EXPECT_FALSE(windows::is_extended(vk_of(name))) << name;
  }
}

TEST(WindowsKeys, AbsoluteCoordinatesLandOnThePixel) {
  struct Case {
    std::int32_t offset, extent, expected;
  };
  const std::vector<Case> cases = {
      {0, 1024, 0},        {1, 1024, 64},        {512, 1024, 32768},  {1023, 1024, 65472},
      {1, 1366, 48},       {1365, 1366, 65489},  {-5, 1024, 0},       {5000, 1024, 65535},
      {0, 0, 0},           {0, 1, 0},
  };
  for (const auto& c : cases) {
    const auto n = windows::normalised(c.offset, c.extent);
    EXPECT_EQ(n, c.expected) << c.offset << " of " << c.extent;
    // Windows maps n back to the pixel floor(n * extent / 65536).
    if (c.offset >= 0 && c.offset < c.extent) {
      EXPECT_EQ(static_cast<std::int64_t>(n) * c.extent / 65536, c.offset);
    }
  }
}

TEST(WindowsKeys, WheelNotchesAreOneHundredTwentyUnitsAndBounded) {
  const std::vector<std::pair<std::int64_t, std::int32_t>> cases = {
      {0, 0},
      {1, 120},
      {-2, -240},
      {MAX_SCROLL_NOTCHES, static_cast<std::int32_t>(MAX_SCROLL_NOTCHES * 120)},
      {INT64_MAX, static_cast<std::int32_t>(MAX_SCROLL_NOTCHES * 120)},
      {INT64_MIN, static_cast<std::int32_t>(-MAX_SCROLL_NOTCHES * 120)},
  };
  for (const auto& [notches, delta] : cases) EXPECT_EQ(windows::wheel_delta(notches), delta) << notches;
}

}  // namespace
}  // namespace kb::platform
