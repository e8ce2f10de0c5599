// The budget of records per peer address: a burst, a steady rate, a cap on
// all addresses together, and the counts of what was held back; and the
// budget of records about peers that have not authenticated, held against
// the log files: however a flood is spread over addresses, ten minutes of it
// leave a record made before it in the files.
#include "service/logging.h"
#include "service/record_budget.h"

#include <gtest/gtest.h>

#include <string>

namespace kb {
namespace {

using namespace std::chrono_literals;
using Clock = PeerBudget::Clock;

std::string address(int a) {
  return "10." + std::to_string(a / 62500) + "." + std::to_string(a / 250 % 250) + "." + std::to_string(a % 250);
}

TEST(PeerBudget, ABurstThenASteadyRateAndTheCountOfWhatWasHeld) {
  PeerBudget budget({.burst = 3, .per_second = 1, .total_burst = 100, .total_per_second = 100});
  const auto t0 = Clock::now();
  std::uint64_t held = 0;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(budget.admit("10.0.0.1", t0, held)) << i;
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(budget.admit("10.0.0.1", t0, held)) << i;
  EXPECT_TRUE(budget.admit("10.0.0.2", t0, held)) << "another address has its own budget";
  EXPECT_TRUE(budget.has_held());
  // A second later one more is admitted, with the count of those held back.
  EXPECT_TRUE(budget.admit("10.0.0.1", t0 + 1s, held));
  EXPECT_EQ(held, 5u);
  EXPECT_FALSE(budget.has_held());
  EXPECT_FALSE(budget.admit("10.0.0.1", t0 + 1s, held));
}

TEST(PeerBudget, HeldCountsAreHandedOutOnceTheAddressMayLogAgain) {
  PeerBudget budget({.burst = 2, .per_second = 1, .total_burst = 100, .total_per_second = 100});
  const auto t0 = Clock::now();
  std::uint64_t held = 0;
  for (int i = 0; i < 10; ++i) budget.admit("10.0.0.1", t0, held);
  budget.admit("10.0.0.2", t0, held);
  EXPECT_TRUE(budget.take_held(t0).empty()) << "no budget yet";
  const auto later = budget.take_held(t0 + 1s);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0], (std::pair<std::string, std::uint64_t>{"10.0.0.1", 8}));
  EXPECT_FALSE(budget.has_held());
  // Addresses whose budget is full again are forgotten.
  budget.take_held(t0 + 10s);
  EXPECT_EQ(budget.tracked(), 0u);
}

TEST(PeerBudget, AllAddressesTogetherAndAFullTableStayBounded) {
  const auto t0 = Clock::now();
  std::uint64_t held = 0;
  {  // Each address has budget left, but all together are capped.
    PeerBudget budget({.burst = 5, .per_second = 1, .total_burst = 20, .total_per_second = 2});
    int admitted = 0;
    for (int a = 0; a < 1000; ++a) admitted += budget.admit(address(a), t0, held);
    EXPECT_EQ(admitted, 20);
  }
  {  // Addresses beyond the table share one budget: none gets a fresh one.
    PeerBudget budget({.burst = 5, .per_second = 1, .total_burst = 1e9, .total_per_second = 1e9, .max_addresses = 8});
    int admitted = 0;
    for (int a = 0; a < 1000; ++a) admitted += budget.admit(address(a), t0, held);
    EXPECT_EQ(admitted, 8 + 5);
    EXPECT_EQ(budget.tracked(), 9u);
    std::uint64_t others = 0;
    for (const auto& [who, n] : budget.take_held(t0 + 100s)) {
      if (who == PeerBudget::OTHERS) others = n;
    }
    EXPECT_EQ(others, 1000u - 13);
  }
}

TEST(PeerBudget, TenMinutesOfAnyStrangerFloodFitBehindAnEarlierRecord) {
  // Records about strangers carry values of theirs cut to 256 characters
  // (1.5 KiB at most once escaped): 4 KiB bounds the longest of them. A
  // summary of what was held back is about 100 bytes.
  constexpr double RECORD_BYTES = 4096, SUMMARY_BYTES = 128;
  // A record is pushed out of the files once three whole files follow it.
  constexpr double ROOM = 3.0 * log::LOG_FILE_BYTES;
  const struct {
    const char* what;
    int addresses;
  } floods[] = {{"one address", 1}, {"a few hundred", 300}, {"more than the table holds", 20000}};
  for (const auto& flood : floods) {
    SCOPED_TRACE(flood.what);
    PeerBudget budget(STRANGER_RECORDS);
    const auto t0 = Clock::now();
    double records = 0, summaries = 0;
    int next = 0;
    // 2 000 records asked for a second, for ten minutes; the log's sweep
    // once a second.
    for (int ms = 0; ms < 600'000; ++ms) {
      const auto now = t0 + std::chrono::milliseconds(ms);
      for (int i = 0; i < 2; ++i) {
        std::uint64_t held = 0;
        if (budget.admit(address(next++ % flood.addresses), now, held)) ++records;
        if (held > 0) ++summaries;
      }
      if (ms % 1000 == 999) summaries += static_cast<double>(budget.take_held(now).size());
    }
    EXPECT_LE(records, 200 + 4 * 600);
    EXPECT_LE(summaries, records + 9 * 600);
    EXPECT_LT(records * RECORD_BYTES + summaries * SUMMARY_BYTES, ROOM)
        << records << " records and " << summaries << " summaries";
  }
}

TEST(PeerBudget, ASweepNamesTheLargestFewAndSumsUpTheRest) {
  PeerBudget budget({.burst = 1, .per_second = 1, .total_burst = 1, .total_per_second = 0.001, .max_summaries = 3});
  const auto t0 = Clock::now();
  std::uint64_t held = 0;
  EXPECT_TRUE(budget.admit(address(0), t0, held));
  std::uint64_t asked = 0;
  for (int a = 1; a <= 100; ++a) {
    for (int i = 0; i < a; ++i, ++asked) budget.admit(address(a), t0, held);
  }
  const auto lines = budget.take_held(t0 + 2s);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], (std::pair<std::string, std::uint64_t>{address(100), 100}));
  EXPECT_EQ(lines[1], (std::pair<std::string, std::uint64_t>{address(99), 99}));
  EXPECT_EQ(lines[2], (std::pair<std::string, std::uint64_t>{address(98), 98}));
  EXPECT_EQ(lines[3].first, "97 other addresses");
  EXPECT_EQ(lines[3].second, asked - 100 - 99 - 98) << "nothing held back goes uncounted";
  EXPECT_FALSE(budget.has_held());
}

}  // namespace
}  // namespace kb
