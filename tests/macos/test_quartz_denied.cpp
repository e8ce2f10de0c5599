// The macOS input backend when the user has not allowed the program under
// Accessibility: the system is asked once, with its prompt; the start-up
// warning says where to allow it; each request fails and posts nothing until
// it is allowed, and then works without a restart.
#include "tests/macos/quartz_recorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kb {
namespace {

namespace quartz = test::quartz;
using platform::MouseButton;

constexpr char WHERE[] = "System Settings \xE2\x86\x92 Privacy & Security \xE2\x86\x92 Accessibility";

TEST(QuartzBackendDenied, EveryRequestFailsSayingWhereToAllowIt) {
  quartz::Desktop desktop;
  desktop.trusted = false;
  quartz::reset(desktop);

  const std::string notice = platform::native_notice();
  EXPECT_NE(notice.find(WHERE), std::string::npos) << notice;
  EXPECT_EQ(quartz::trust_checks(), std::vector<std::string>{"prompt"});
  // Asked once a process: later synthesizers and notices do not prompt again.
  EXPECT_EQ(platform::native_notice(), notice);
  auto input = platform::make_native_synthesizer();
  EXPECT_EQ(quartz::trust_checks(), std::vector<std::string>{"prompt"});

  const std::vector<std::pair<std::string, std::function<void()>>> requests = {
      {"move", [&] { input->move_relative(5, 5); }},
      {"part of a pixel", [&] { input->move_relative(0.6, 0); }},
      {"click", [&] { input->click(MouseButton::left); }},
      {"double click", [&] { input->double_click(); }},
      {"press button", [&] { input->press_button(MouseButton::left); }},
      {"scroll", [&] { input->scroll(1); }},
      {"scroll sideways", [&] { input->scroll_horizontal(1); }},
      {"key", [&] { input->press_key("enter"); }},
      {"chord", [&] { input->key_chord({"ctrl", "c"}); }},
      {"text", [&] { input->type_text("hello"); }},
  };
  for (const auto& [what, request] : requests) {
    SCOPED_TRACE(what);
    try {
      request();
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(WHERE), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(quartz::posted(), std::vector<std::string>{});
  // Allowed while running: the next request goes through, and no more checks.
  // The refused part of a pixel was not kept: this one is not yet a pixel.
  quartz::set_trusted(true);
  input->move_relative(0.6, 0);
  input->move_relative(5, 5);
  input->click(MouseButton::left);
  EXPECT_EQ(quartz::posted(), (std::vector<std::string>{"moved (105,105) button=0 delta=(5,5)",
                                                        "leftdown (105,105) button=0 click=1",
                                                        "leftup (105,105) button=0 click=1"}));
  const auto checks = quartz::trust_checks().size();
  input->scroll(1);
  EXPECT_EQ(quartz::trust_checks().size(), checks);
  input.reset();
  EXPECT_EQ(quartz::live_objects(), 0);
}

}  // namespace
}  // namespace kb
