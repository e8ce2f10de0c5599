// The budget of records about peers that have not authenticated, held
// against the log files: however a flood is spread over addresses, ten
// minutes of it leave a record made before it in the files.
#include "service/logging.h"

#include <gtest/gtest.h>

#include <string>

namespace kb {
namespace {

using namespace std::chrono_literals;
using namespace log;  // PeerBudget, wherever it is declared
using Clock = PeerBudget::Clock;

std::string address(int a) {
  return "10." + std::to_string(a / 62500) + "." + std::to_string(a / 250 % 250) + "." + std::to_string(a % 250);
}

TEST(RecordBudget, TenMinutesOfAnyStrangerFloodFitBehindAnEarlierRecord) {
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
    PeerBudget budget(log::STRANGER_RECORDS);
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

TEST(RecordBudget, ASweepNamesTheLargestFewAndSumsUpTheRest) {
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
