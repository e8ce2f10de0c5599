// The macOS input backend under the system's Accessibility permission: what
// it says at start, and a grant withdrawn or stale while running.
#include "tests/macos/quartz_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace kb {
namespace {


TEST(QuartzBackend, AllowedAtStartThereIsNothingToWarnAbout) {
  quartz::reset(two_displays(0, 0));
  EXPECT_EQ(platform::native_notice(), "");
  auto input = platform::make_native_synthesizer();
  input->click(MouseButton::left);
  EXPECT_EQ(quartz::posted().size(), 2u);
  // The prompt comes once a process at most (another test may have had it).
  const auto& checks = quartz::trust_checks();
  EXPECT_LE(std::count(checks.begin(), checks.end(), "prompt"), 1);
  ASSERT_GE(checks.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(checks.end() - 2, checks.end()),
            (std::vector<std::string>{"no prompt", "post access"}));
  EXPECT_EQ(quartz::warnings(), std::vector<std::string>{});
}

constexpr char WHERE[] = "System Settings \xE2\x86\x92 Privacy & Security \xE2\x86\x92 Accessibility";

// What one request gave: "posted" with the number of events, or the failure.
std::string outcome(const std::function<void()>& request) {
  const auto before = quartz::posted().size();
  try {
    request();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "posted " + std::to_string(quartz::posted().size() - before);
}

// A grant withdrawn while the program runs is noticed at the next input after
// a pause, with a warning record each time it goes; input that follows at
// once is not asked about again.
TEST(QuartzBackend, APermissionWithdrawnWhileRunningIsNoticedAfterAPause) {
  quartz::reset(two_displays(100, 100));
  auto input = platform::make_native_synthesizer();
  const auto click = [&] { input->click(MouseButton::left); };
  const std::string refused =
      std::string("macOS does not let this program control the computer: allow it in ") + WHERE;

  EXPECT_EQ(outcome(click), "posted 2");
  const auto asked = quartz::trust_checks().size();
  quartz::advance_clock(1);
  EXPECT_EQ(outcome(click), "posted 2");
  EXPECT_EQ(quartz::trust_checks().size(), asked);  // input goes on: not asked

  quartz::set_trusted(false);
  quartz::advance_clock(3);
  EXPECT_EQ(outcome(click), refused);
  EXPECT_EQ(quartz::warnings(), std::vector<std::string>{refused});
  EXPECT_EQ(outcome([&] { input->press_key("a"); }), refused);  // asked again, no second warning
  EXPECT_EQ(quartz::warnings().size(), 1u);

  quartz::set_trusted(true);  // allowed again: the next request goes through
  EXPECT_EQ(outcome([&] { input->scroll(1); }), "posted 1");
  quartz::set_trusted(false);
  quartz::advance_clock(10);
  EXPECT_EQ(outcome([&] { input->move_relative(1, 0); }), refused);
  EXPECT_EQ(quartz::warnings(), (std::vector<std::string>{refused, refused}));
  input.reset();
  EXPECT_EQ(quartz::live_objects(), 0);
}

// A grant that the list still shows but that no longer lets events through
// (an ad-hoc signed program rebuilt): Accessibility says yes, the post
// preflight no. Each new synthesizer asks at its first input; the warning
// comes since all was well at start-up.
TEST(QuartzBackend, AStaleGrantIsNamedWithItsCure) {
  quartz::reset(two_displays(100, 100));
  EXPECT_EQ(platform::native_notice(), "");
  quartz::set_post_access(false);
  const auto asked = quartz::trust_checks().size();
  auto input = platform::make_native_synthesizer();
  const std::string stale = std::string("macOS drops this program's input although it is listed in ") + WHERE +
                            ": remove it from that list and add it again";
  EXPECT_EQ(outcome([&] { input->key_chord({"cmd", "c"}); }), stale);
  EXPECT_EQ(std::vector<std::string>(quartz::trust_checks().begin() + asked, quartz::trust_checks().end()),
            (std::vector<std::string>{"no prompt", "post access"}));
  EXPECT_EQ(quartz::warnings(), std::vector<std::string>{stale});
  EXPECT_EQ(quartz::posted(), std::vector<std::string>{});
  quartz::set_post_access(true);
  EXPECT_EQ(outcome([&] { input->key_chord({"cmd", "c"}); }), "posted 4");
}

}  // namespace
}  // namespace kb
