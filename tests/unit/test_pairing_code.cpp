// The browser QR's one-time code: usable until it expires, spent once, and
// replaced (with a word to whoever shows it) when used or expired.
#include "service/pairing_code.h"

#include <gtest/gtest.h>

namespace kb {
namespace {

using namespace std::chrono_literals;

TEST(PairingCode, SpentOnceThenReplacedAndTheShowerIsTold) {
  int changes = 0;
  PairingCode code([&] { ++changes; }, 5min);
  const auto t0 = PairingCode::Clock::now();
  const std::string first = code.current(t0);
  EXPECT_EQ(code.usable(t0), first);
  EXPECT_FALSE(code.spend("wrong", t0));
  EXPECT_TRUE(code.spend(first, t0));
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(code.spend(first, t0)) << "once only";
  const std::string second = code.current(t0);
  EXPECT_NE(second, first);
  EXPECT_EQ(second.size(), 10u);
}

TEST(PairingCode, AnExpiredCodeSignsNothingInAndTheNextAskForItGivesANewOne) {
  int changes = 0;
  PairingCode code([&] { ++changes; }, 5min);
  const auto t0 = PairingCode::Clock::now();
  const std::string first = code.current(t0);
  const auto late = code.expires_at() + 1s;
  EXPECT_FALSE(code.usable(late));
  EXPECT_FALSE(code.spend(first, late));
  EXPECT_EQ(changes, 0);
  const std::string renewed = code.current(late);
  EXPECT_NE(renewed, first);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(code.usable(late), renewed);
  EXPECT_GT(code.expires_at(), late);
}

}  // namespace
}  // namespace kb
