#include "service/auth_throttle.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using kb::AuthThrottle;
using namespace std::chrono_literals;
using T = AuthThrottle::Clock::time_point;

namespace {
const T t0 = AuthThrottle::Clock::now();

std::string address(int n) { return "10." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) + "." + std::to_string(n % 256); }

// Evaluates one failing AUTH from ip as soon as the throttle lets it, asking
// again at each moment it names; returns when it was evaluated.
T fail_when_allowed(AuthThrottle& t, const std::string& ip, T now) {
  for (;;) {
    const T next = t.try_acquire(ip, now);
    if (next == now) break;
    EXPECT_GT(next, now);
    now = next;
  }
  t.record_failure(ip, now);
  return now;
}

// Guessers that keep asking: every address retries at the moment it is given,
// in a simulated clock. Returns the moments of all evaluations.
std::vector<T> guess_for(AuthThrottle& t, int addresses, AuthThrottle::Clock::duration how_long) {
  std::vector<std::string> names;
  for (int a = 0; a < addresses; ++a) names.push_back(address(a));
  std::vector<T> evaluations;
  // Ordered by the moment each guesser asks next; a guesser that was
  // evaluated asks again at once, as a new connection would.
  std::multimap<T, int> queue;
  for (int a = 0; a < addresses; ++a) queue.emplace(t0, a);
  while (!queue.empty()) {
    const auto [at, who] = *queue.begin();
    queue.erase(queue.begin());
    if (at - t0 > how_long) break;
    const T next = t.try_acquire(names[who], at);
    if (next == at) {
      t.record_failure(names[who], at);
      evaluations.push_back(at);
      queue.emplace(at, who);
    } else {
      queue.emplace(next, who);
    }
  }
  return evaluations;
}

// The most evaluations inside any window of the given length.
std::size_t densest(const std::vector<T>& sorted, AuthThrottle::Clock::duration window) {
  std::size_t best = 0, begin = 0;
  for (std::size_t end = 0; end < sorted.size(); ++end) {
    while (sorted[end] - sorted[begin] >= window) ++begin;
    best = std::max(best, end - begin + 1);
  }
  return best;
}
}  // namespace

TEST(AuthThrottle, FirstFailuresAreFreeThenOneEvaluationPerTwoSeconds) {
  AuthThrottle t;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fail_when_allowed(t, "10.0.0.5", t0 + i * 1ms), t0 + i * 1ms) << i;
  // Further attempts, all asking at once, are evaluated 2 s apart.
  T last = t0 + 4ms;
  for (int i = 0; i < 4; ++i) {
    const T at = fail_when_allowed(t, "10.0.0.5", t0 + 10ms);
    EXPECT_EQ(at - last, 2s) << i;
    last = at;
  }
}

TEST(AuthThrottle, SuccessResetsAndOtherAddressesAreNotSlowed) {
  AuthThrottle t;
  fail_when_allowed(t, "10.0.0.5", t0);
  fail_when_allowed(t, "10.0.0.5", t0);
  EXPECT_EQ(t.try_acquire("10.0.0.5", t0 + 1s), t0 + 1s) << "a person who mistyped twice is not slowed";
  t.record_success("10.0.0.5");
  EXPECT_EQ(t.tracked(), 0u);

  for (int i = 0; i < 8; ++i) fail_when_allowed(t, "10.0.0.6", t0 + 2s);
  EXPECT_EQ(t.try_acquire("10.0.0.7", t0 + 30s), t0 + 30s);
  EXPECT_EQ(t.try_acquire("10.0.0.6", t0 + 30s), t0 + 30s) << "its own spacing has passed";
  EXPECT_GT(t.try_acquire("10.0.0.6", t0 + 30s), t0 + 30s) << "but only once per spacing";
}

TEST(AuthThrottle, NothingIsReservedSoOneAddressCannotPushOthersBack) {
  AuthThrottle t;
  // Address A is past its free failures and has 500 connections asking at once.
  for (int i = 0; i < 5; ++i) fail_when_allowed(t, "10.0.0.1", t0);
  for (int i = 0; i < 500; ++i) t.try_acquire("10.0.0.1", t0 + 1s);
  // The person at C, who mistyped five times, is evaluated at its own spacing.
  for (int i = 0; i < 5; ++i) fail_when_allowed(t, "10.0.0.3", t0 + 1s);
  EXPECT_EQ(t.try_acquire("10.0.0.3", t0 + 3s), t0 + 3s);
  t.record_success("10.0.0.3");
}

TEST(AuthThrottle, ManyAddressesTogetherStayUnderTheSharedRate) {
  // Thousands of addresses, each with its free failures, guessing for two
  // simulated minutes: ten evaluations a second in all, a burst of at most ten.
  for (const int addresses : {1, 50, 6000}) {
    AuthThrottle t;
    const auto evaluations = guess_for(t, addresses, 2min);
    ASSERT_FALSE(evaluations.empty());
    EXPECT_LE(evaluations.size(), 10u + 10u * 120u) << addresses;
    EXPECT_LE(densest(evaluations, 1s), 20u) << addresses;
    EXPECT_LE(densest(evaluations, 1ms), 10u) << addresses;
  }
}

TEST(AuthThrottle, AFirstTryFromACleanAddressIsNotQueuedBehindFailingOnes) {
  for (const int guessers : {1, 64, 300}) {
    AuthThrottle t;
    // Every guesser has failed once; all of them ask again the moment they may.
    for (int a = 0; a < guessers; ++a) fail_when_allowed(t, address(a), t0);
    std::multimap<T, int> queue;
    for (int a = 0; a < guessers; ++a) queue.emplace(t0 + 1s, a);
    std::vector<T> evaluations;
    // Their first tries came at once and are worked off at the shared rate;
    // from then on the owner comes.
    T owner_due = t0 + guessers * 100ms + 1s;
    int owners = 0;
    while (!queue.empty() && queue.begin()->first < t0 + 2min) {
      const auto [at, who] = *queue.begin();
      if (owner_due <= at) {
        // Once every 1.5 s a new device with the right secret asks: at once.
        const std::string owner = "10.200.0." + std::to_string(owners++);
        EXPECT_EQ(t.try_acquire(owner, owner_due), owner_due) << guessers << " guessers, owner " << owners;
        t.record_success(owner);
        owner_due += 1500ms;
        continue;
      }
      queue.erase(queue.begin());
      const T next = t.try_acquire(address(who), at);
      if (next == at) {
        t.record_failure(address(who), at);
        evaluations.push_back(at);
        queue.emplace(at, who);
      } else {
        queue.emplace(next, who);
      }
    }
    EXPECT_GT(owners, 50);
    // The guessers still get their turns, and no more than the shared rate
    // and its burst.
    EXPECT_GT(evaluations.size(), std::min(guessers, 50) * 1u);
    EXPECT_LE(densest(evaluations, 1s), 20u) << guessers;
    EXPECT_LE(densest(evaluations, 1ms), 10u) << guessers;
  }
}

TEST(AuthThrottle, RightSecretsAreNeverPacedAndLeaveTheGuessesBounded) {
  AuthThrottle t;
  // A thousand devices that know the secret connect at the same instant.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(t.try_acquire(address(i), t0), t0) << i;
    t.record_success(address(i));
  }
  // Guessers then get the usual burst and rate, not a thousand banked turns.
  std::vector<T> guesses;
  for (int i = 0; i < 40; ++i) guesses.push_back(fail_when_allowed(t, address(2000 + i), t0));
  EXPECT_LE(densest(guesses, 1ms), 10u);
  EXPECT_EQ(guesses.back() - t0, 3s) << "ten at once, then ten a second";
  // A right secret in the middle of the guessing waits for a turn like any
  // other; the turn it gives back is the next guess's.
  T at = guesses.back();
  for (T next; (next = t.try_acquire("10.9.9.9", at)) != at;) at = next;
  EXPECT_GT(at, guesses.back());
  t.record_success("10.9.9.9");
  EXPECT_EQ(t.try_acquire(address(4000), at), at);
}

TEST(AuthThrottle, AFullTableFailsClosed) {
  AuthThrottle t({.max_addresses = 100});
  // 100 addresses fill the table with recent failures.
  for (int a = 0; a < 100; ++a)
    for (int i = 0; i < 5; ++i) fail_when_allowed(t, address(a), t0);
  EXPECT_EQ(t.tracked(), 100u);
  // Untracked addresses get no free guesses: together they are paced like
  // one throttled address, and nobody was pushed out of the table.
  std::vector<T> evaluations;
  T now = t0 + 1min;
  for (int round = 0; round < 10; ++round) {
    for (int a = 100; a < 400; ++a) {
      if (t.try_acquire(address(a), now) == now) {
        t.record_failure(address(a), now);
        evaluations.push_back(now);
      }
    }
    now += 1s;
  }
  EXPECT_LE(evaluations.size(), 5u);
  EXPECT_EQ(t.tracked(), 100u);
  EXPECT_GT(t.try_acquire(address(0), now), now - 1min) << "a tracked address is still throttled";
  // Once the old failures are ten minutes old, the table makes room again.
  const T much_later = t0 + 12min;
  EXPECT_EQ(t.try_acquire(address(300), much_later), much_later);
  t.record_failure(address(300), much_later);
  EXPECT_EQ(t.tracked(), 1u);
}

TEST(AuthThrottle, FailuresExpire) {
  AuthThrottle t;
  for (int i = 0; i < 5; ++i) fail_when_allowed(t, "10.0.0.5", t0);
  EXPECT_GT(t.try_acquire("10.0.0.5", t0 + 1s), t0 + 1s);
  EXPECT_EQ(t.try_acquire("10.0.0.5", t0 + 11min), t0 + 11min) << "no failure for ten minutes: forgotten";
}
