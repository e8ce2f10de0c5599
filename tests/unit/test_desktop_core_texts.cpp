// The desktop core's pure decisions: fields, links, menus and sizes.
#include "tests/unit/desktop_core_fixture.h"

#include <gtest/gtest.h>

namespace kb::test {
namespace {

using namespace desktop;

// ---- texts and values ----

TEST(PortField, ReadsATrimmedWholeNumberInRangeOrSaysWhyNot) {
  struct Case {
    const char* text;
    std::int64_t port;    // 0: refused
    bool range_message;   // refused for its range, with the fixed text
    std::int64_t shown;   // what the pairing panel shows
  } cases[] = {
      {"8766", 8766, false, 8766},   {" 9000 ", 9000, false, 9000}, {"1024", 1024, false, 1024},
      {"65535", 65535, false, 65535}, {"1023", 0, true, 8766},      {"65536", 0, true, 8766},
      {"80", 0, true, 8766},         {"-1", 0, true, 8766},         {"abc", 0, false, 8766},
      {"12ab", 0, false, 8766},      {"", 0, false, 8766},          {"90 00", 0, false, 8766},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    EXPECT_EQ(shown_port(c.text), c.shown);
    if (c.port) {
      EXPECT_EQ(read_port_field(c.text), c.port);
      continue;
    }
    try {
      read_port_field(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      const std::string range = "Port must be between 1024 and 65535.";
      if (c.range_message) {
        EXPECT_EQ(e.what(), range);
      } else {
        EXPECT_NE(e.what(), range);
        EXPECT_STRNE(e.what(), "");
      }
    }
  }
}

TEST(BrowserLink, TheSecretGoesPercentEncodedIntoTheFragment) {
  struct Case {
    const char* secret;
    const char* fragment;
  } cases[] = {
      {"04931377", "#pin=04931377"},
      {"open sesame", "#pin=open%20sesame"},
      {"a/b#c?d&e=f", "#pin=a%2Fb%23c%3Fd%26e%3Df"},
      {"100%", "#pin=100%25"},
      {"-._~", "#pin=-._~"},
      {"café", "#pin=caf%C3%A9"},
      {"+:@!", "#pin=%2B%3A%40%21"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(browser_url("10.0.0.7", 8766, c.secret), std::string("http://10.0.0.7:8766/") + c.fragment);
  }
  EXPECT_EQ(browser_address("10.0.0.7", 1024), "http://10.0.0.7:1024/");
}

TEST(TrayMenu, ShowGuiIsTheDefaultThenToggleThenExit) {
  const auto& items = tray_menu_items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_STREQ(items[0].label, "Show GUI");
  EXPECT_EQ(items[0].action, TrayAction::show_gui);
  EXPECT_TRUE(items[0].is_default);
  EXPECT_STREQ(items[1].label, "Toggle Server");
  EXPECT_EQ(items[1].action, TrayAction::toggle_server);
  EXPECT_FALSE(items[1].is_default);
  EXPECT_STREQ(items[2].label, "Exit");
  EXPECT_EQ(items[2].action, TrayAction::exit);
  EXPECT_FALSE(items[2].is_default);
}

TEST(WindowMetrics, TheMainWindowKeepsItsSizeScaledOnALargeScreen) {
  struct Case {
    int dpi;
    metrics::Size size;
  } cases[] = {{96, {420, 720}}, {120, {525, 900}}, {144, {630, 1080}}, {110, {481, 825}}};
  for (const auto& c : cases) {
    EXPECT_EQ(metrics::main_window_size({3840, 2160}, c.dpi), c.size) << c.dpi;
  }
}

}  // namespace
}  // namespace kb::test
