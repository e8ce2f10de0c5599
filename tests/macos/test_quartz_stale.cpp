// The macOS input backend when the program is listed under Accessibility
// from the start but the system drops its events (a grant made for an
// earlier build): the start-up warning names the cure, and input is refused
// until the grant works.
#include "tests/macos/quartz_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kb {
namespace {

namespace quartz = test::quartz;

TEST(QuartzBackendStale, TheStartUpWarningNamesTheCure) {
  quartz::Desktop desktop;
  desktop.post_access = false;
  quartz::reset(desktop);

  const std::string notice = platform::native_notice();
  EXPECT_EQ(notice,
            "macOS drops this program's input although it is listed in System Settings \xE2\x86\x92 Privacy & "
            "Security \xE2\x86\x92 Accessibility: remove it from that list and add it again; until then its input "
            "is refused");
  EXPECT_EQ(quartz::trust_checks(), (std::vector<std::string>{"prompt", "post access"}));

  auto input = platform::make_native_synthesizer();
  EXPECT_THROW(input->click(platform::MouseButton::left), std::runtime_error);
  EXPECT_EQ(quartz::posted(), std::vector<std::string>{});
  // Said once at start-up: the refusal adds no second warning.
  EXPECT_EQ(quartz::warnings(), std::vector<std::string>{});
  quartz::set_post_access(true);
  input->click(platform::MouseButton::left);
  EXPECT_EQ(quartz::posted().size(), 2u);
  input.reset();
  EXPECT_EQ(quartz::live_objects(), 0);
}

}  // namespace
}  // namespace kb
