// The places of connections not yet authenticated, without sockets: who is
// admitted, who is cut to make room, what is written down, and the closes
// that give a place back.
#include "service/admission.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kb {
namespace {

using Id = Admission::Id;

// An Admission with small limits that records its cuts and records.
struct Places {
  explicit Places(Admission::Limits limits)
      : admission(
            limits, [this](Id id) { cuts.push_back(id); }, [this](const std::string& text) { records.push_back(text); }) {}

  // Admitted and started, as the listener and the connection do it.
  std::optional<Id> start(const std::string& ip, std::uint16_t port = 5000) {
    const auto id = admission.admit(ip, port);
    if (id) admission.hold(*id);
    return id;
  }
  std::vector<Id> start_many(const std::string& ip, int n) {
    std::vector<Id> ids;
    for (int i = 0; i < n; ++i) {
      const auto id = start(ip);
      EXPECT_TRUE(id) << ip << " #" << i;
      if (id) ids.push_back(*id);
    }
    return ids;
  }

  std::vector<Id> cuts;
  std::vector<std::string> records;
  Admission admission;
};

constexpr Admission::Limits SMALL{.per_address = 3, .in_all = 4, .record_every = {}};

TEST(Admission, AnAddressHoldsNoMoreThanItsShareAndGetsAPlaceBackWhenOneIsGiven) {
  Places p(SMALL);
  const auto ids = p.start_many("10.0.0.1", 3);
  EXPECT_FALSE(p.start("10.0.0.1", 4444));
  ASSERT_EQ(p.records.size(), 1u);
  EXPECT_EQ(p.records[0],
            "Refusing connection from ('10.0.0.1', 4444): 3 unauthenticated connections from that address "
            "(1 refused since the last such record)");
  EXPECT_TRUE(p.cuts.empty());

  p.admission.release(ids[1]);
  p.admission.release(ids[1]);  // a second release gives nothing more back
  EXPECT_EQ(p.admission.unauthenticated(), 2u);
  EXPECT_TRUE(p.start("10.0.0.1"));
  EXPECT_FALSE(p.start("10.0.0.1"));
}

TEST(Admission, WhenEveryPlaceIsTakenANewcomerTakesThePlaceOfTheLargestHoldersOldest) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, int>> holders;  // in the order they start
    std::string newcomer;
    std::optional<std::pair<std::string, int>> cut;  // whose connection (the n-th it started), or none
  } cases[] = {
      {"the largest holder's oldest", {{"10.0.0.1", 1}, {"10.0.0.2", 3}}, "10.0.0.9", {{"10.0.0.2", 0}}},
      {"of equal holders, the one with the older connection",
       {{"10.0.0.2", 2}, {"10.0.0.1", 2}},
       "10.0.0.9",
       {{"10.0.0.2", 0}}},
      {"a newcomer holding one takes from an address holding more", {{"10.0.0.1", 1}, {"10.0.0.2", 3}}, "10.0.0.1",
       {{"10.0.0.2", 0}}},
      {"nobody holds more than the newcomer's address", {{"10.0.0.1", 2}, {"10.0.0.2", 2}}, "10.0.0.2", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Places p(SMALL);
    std::map<std::string, std::vector<Id>> started;
    for (const auto& [ip, n] : c.holders) started[ip] = p.start_many(ip, n);
    const auto newcomer = p.start(c.newcomer, 7000);
    if (!c.cut) {
      EXPECT_FALSE(newcomer);
      EXPECT_TRUE(p.cuts.empty());
      ASSERT_EQ(p.records.size(), 1u);
      EXPECT_EQ(p.records[0], "Refusing connection from ('" + c.newcomer +
                                  "', 7000): 4 unauthenticated connections in all, none from an address holding more "
                                  "(1 refused since the last such record)");
      continue;
    }
    ASSERT_TRUE(newcomer);
    ASSERT_EQ(p.cuts, std::vector<Id>{started[c.cut->first][static_cast<std::size_t>(c.cut->second)]});
    EXPECT_FALSE(p.admission.holds_place(p.cuts[0])) << "its place was given back before the cut";
    EXPECT_EQ(p.admission.unauthenticated(), 4u);
    ASSERT_EQ(p.records.size(), 1u);
    EXPECT_EQ(p.records[0], "Making room for a connection from ('" + c.newcomer +
                                "', 7000) (1 cut to make room for addresses holding fewer since the last such record)");
    // The one cut ends later; that changes nothing more.
    p.admission.ended(p.cuts[0]);
    EXPECT_EQ(p.admission.unauthenticated(), 4u);
  }
}

TEST(Admission, AConnectionIsNotCutBeforeItHasStarted) {
  Places p(SMALL);
  p.start_many("10.0.0.1", 1);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(p.admission.admit("10.0.0.2", 1));  // admitted, not started
  EXPECT_FALSE(p.start("10.0.0.1"));
  EXPECT_TRUE(p.cuts.empty());
}

TEST(Admission, RefusalsAndCutsAreWrittenDownOncePerPeriodWithTheCountsSince) {
  Places p({.per_address = 1, .in_all = 4, .record_every = std::chrono::hours(1)});
  p.start("10.0.0.1");
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(p.start("10.0.0.1"));
  ASSERT_EQ(p.records.size(), 1u) << "one record for a burst of refusals";
  EXPECT_NE(p.records[0].find("(1 refused since"), std::string::npos) << p.records[0];
}

TEST(Admission, AClosingConnectionGivesItsPlaceBackAndTheOldestBeyondAsManyAsThereArePlacesIsCut) {
  Places p(SMALL);
  std::vector<Id> closing;
  for (int i = 0; i < 4; ++i) {
    const auto id = p.start("10.0.1." + std::to_string(i));
    ASSERT_TRUE(id);
    EXPECT_TRUE(p.admission.closing_began(*id));
    EXPECT_FALSE(p.admission.holds_place(*id));
    closing.push_back(*id);
  }
  EXPECT_EQ(p.admission.unauthenticated(), 0u);
  EXPECT_EQ(p.admission.closing_without_place(), 4u);
  EXPECT_TRUE(p.cuts.empty());

  // One that ends by itself leaves room for another.
  p.admission.ended(closing[1]);
  const auto fifth = p.start("10.0.2.1");
  ASSERT_TRUE(fifth);
  EXPECT_TRUE(p.admission.closing_began(*fifth));
  EXPECT_TRUE(p.cuts.empty());
  // The next is one too many: the oldest still closing is cut.
  const auto sixth = p.start("10.0.2.2");
  ASSERT_TRUE(sixth);
  EXPECT_TRUE(p.admission.closing_began(*sixth));
  EXPECT_EQ(p.cuts, std::vector<Id>{closing[0]});
  EXPECT_EQ(p.admission.closing_without_place(), 4u);

  // Without a place (authenticated, or cut) a close is not counted.
  const auto owner = p.start("10.0.3.1");
  ASSERT_TRUE(owner);
  p.admission.release(*owner);
  EXPECT_FALSE(p.admission.closing_began(*owner));
  EXPECT_FALSE(p.admission.closing_began(closing[0]));
  EXPECT_EQ(p.admission.closing_without_place(), 4u);
}

}  // namespace
}  // namespace kb
