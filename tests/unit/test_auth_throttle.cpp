#include "service/auth_throttle.h"

#include <gtest/gtest.h>

using kb::AuthThrottle;
using namespace std::chrono_literals;
using T = AuthThrottle::Clock::time_point;

namespace {
const T t0 = AuthThrottle::Clock::now();

// Evaluates one failing AUTH from ip at `now`; returns how long it waited.
AuthThrottle::Clock::duration fail(AuthThrottle& t, const std::string& ip, T now) {
  const T slot = t.reserve(ip, now);
  t.record_failure(ip, slot);
  return slot - now;
}
}  // namespace

TEST(AuthThrottle, FirstFailuresAreFreeThenOneEvaluationPerTwoSeconds) {
  AuthThrottle t;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fail(t, "10.0.0.5", t0 + i * 1ms), 0s) << i;
  // A burst of further attempts, all at once: spaced 2 s apart.
  const T burst = t0 + 10ms;
  std::vector<T> slots;
  for (int i = 0; i < 4; ++i) slots.push_back(t.reserve("10.0.0.5", burst));
  EXPECT_GE(slots[0] - (t0 + 4ms), 2s);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(slots[i] - slots[i - 1], 2s);
}

TEST(AuthThrottle, SuccessResetsAndOtherAddressesAreNotSlowed) {
  AuthThrottle t;
  EXPECT_EQ(fail(t, "10.0.0.5", t0), 0s);
  EXPECT_EQ(fail(t, "10.0.0.5", t0), 0s);
  EXPECT_EQ(t.reserve("10.0.0.5", t0), t0) << "a person who mistyped twice is not slowed";
  t.record_success("10.0.0.5");
  EXPECT_EQ(t.tracked(), 0u);

  for (int i = 0; i < 8; ++i) fail(t, "10.0.0.6", t0);
  EXPECT_EQ(t.reserve("10.0.0.7", t0), t0);
  EXPECT_GT(t.reserve("10.0.0.6", t0), t0);
}

TEST(AuthThrottle, ThrottledAddressesShareAGlobalRate) {
  AuthThrottle t;
  // 50 addresses, each past its free failures.
  for (int a = 0; a < 50; ++a)
    for (int i = 0; i < 5; ++i) t.record_failure("10.1.0." + std::to_string(a), t0);
  const T later = t0 + 1min;
  std::vector<T> slots;
  for (int a = 0; a < 50; ++a) slots.push_back(t.reserve("10.1.0." + std::to_string(a), later));
  // Ten per second in all: the 50th waits about 4.9 s although each address is due now.
  EXPECT_EQ(slots.front(), later);
  EXPECT_EQ(slots.back() - later, 4900ms);
}

TEST(AuthThrottle, FailuresExpireAndMemoryIsBounded) {
  AuthThrottle t({.max_addresses = 100});
  for (int i = 0; i < 5; ++i) t.record_failure("10.0.0.5", t0);
  EXPECT_GT(t.reserve("10.0.0.5", t0 + 1s), t0 + 1s);
  EXPECT_EQ(t.reserve("10.0.0.5", t0 + 11min), t0 + 11min) << "no failure for ten minutes: forgotten";
  for (int a = 0; a < 1000; ++a) t.record_failure("10.2." + std::to_string(a / 250) + "." + std::to_string(a % 250), t0 + a * 1ms);
  EXPECT_LE(t.tracked(), 100u);
}
