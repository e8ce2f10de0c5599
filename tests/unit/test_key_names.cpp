// The shared key vocabulary, the typing plan and the pointer carry: the parts
// of input synthesis that need no display.
#include "platform/key_names.h"
#include "platform/pointer_carry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kb::platform {
namespace {

TEST(KeyNames, NamesAliasesAndSingleCharacters) {
  struct Case {
    std::string name;
    std::uint32_t keysym;  // of the named key, or the character typed
    std::uint16_t vk;      // 0 for a character
  };
  const std::vector<Case> cases = {
      {"enter", 0xff0d, 0x0D},   {"Return", 0xff0d, 0x0D},    {"PGDN", 0xff56, 0x22},
      {"f1", 0xffbe, 0x70},      {"F24", 0xffd5, 0x87},       {"num0", 0xffb0, 0x60},
      {"num9", 0xffb9, 0x69},    {"cmd", 0xffeb, 0x5B},       {"winright", 0xffec, 0x5C},
      {"altgr", 0xfe03, 0xA5},   {"volumeup", 0x1008ff13, 0xAF}, {"decimal", 0xffae, 0x6E},
      {"a", U'a', 0},            {"A", U'A', 0},              {"+", U'+', 0},
      {"\xc3\xa9", U'\u00e9', 0}, {"\xf0\x9f\x98\x80", U'\U0001F600', 0},
      {"\n", 0xff0d, 0x0D},      {"\t", 0xff09, 0x09},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto k = keys::parse_key_name(c.name);
    if (c.vk == 0) {
      EXPECT_FALSE(k.key.has_value());
      EXPECT_EQ(static_cast<std::uint32_t>(k.character), c.keysym);
    } else {
      ASSERT_TRUE(k.key.has_value());
      EXPECT_EQ(k.key->keysym, c.keysym);
      EXPECT_EQ(k.key->vk, c.vk);
    }
  }
}

TEST(KeyNames, AnythingElseIsUnknown) {
  for (const std::string name : {"", "f0", "f25", "f01", "num10", "ab", "ctrl+c", "\x07", "\xff", "enter "}) {
    SCOPED_TRACE(name);
    try {
      keys::parse_key_name(name);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "Unknown key name: " + name);
    }
  }
}

TEST(KeyNames, TypingPlanTurnsLineBreaksIntoReturn) {
  const auto plan = keys::plan_typing("a\r\nb\rc\nd\te\xe2\x82\xac");
  std::string shown;
  for (const auto& k : plan) {
    if (k.key) shown += "<" + std::string(k.key->name) + ">";
    else if (k.character < 0x80) shown += static_cast<char>(k.character);
    else shown.append("<U").append(std::to_string(k.character)).append(">");
  }
  EXPECT_EQ(shown, "a<enter>b<enter>c<enter>d<tab>e<U8364>");
  EXPECT_TRUE(keys::plan_typing("").empty());
}

TEST(KeyNames, TypingPlanRefusesWhatCannotBeTyped) {
  for (const std::string& text : {std::string("ok\x07"), std::string("\xc3"), std::string("\xed\xa0\x80"),
                                 std::string("\xc0\xaf"), std::string("a\0b", 3)}) {
    EXPECT_THROW(keys::plan_typing(text), std::invalid_argument) << text;
  }
}

TEST(PointerCarry, FractionsAddUpAcrossMoves) {
  struct Case {
    std::vector<std::pair<double, double>> moves;
    int total_x, total_y;
    int steps;  // moves that produce a step
  };
  const std::vector<Case> cases = {
      {std::vector<std::pair<double, double>>(10, {0.5, -0.5}), 5, -5, 5},
      {{{0.6, 0}, {-0.6, 0}, {0.6, 0}, {-0.6, 0}}, 0, 0, 0},
      {{{2.75, -1.25}, {0.25, 0.25}}, 3, -1, 2},
      {{{1e12, -1e12}}, 32767, -32767, 1},
  };
  for (const auto& c : cases) {
    PointerCarry carry;
    int x = 0, y = 0, steps = 0;
    for (const auto& [dx, dy] : c.moves) {
      const auto s = carry.take(dx, dy);
      x += s.dx;
      y += s.dy;
      steps += (s.dx != 0 || s.dy != 0);
    }
    EXPECT_EQ(x, c.total_x);
    EXPECT_EQ(y, c.total_y);
    EXPECT_EQ(steps, c.steps);
  }
}

TEST(PointerCarry, RefusesOffsetsThatAreNotNumbers) {
  PointerCarry carry;
  EXPECT_THROW(carry.take(std::nan(""), 0), std::invalid_argument);
  EXPECT_THROW(carry.take(0, std::numeric_limits<double>::infinity()), std::invalid_argument);
  const auto s = carry.take(1.5, 0);  // unharmed by the refusals
  EXPECT_EQ(s.dx, 1);
}

}  // namespace
}  // namespace kb::platform
