// Reading the layouts of a compositor's keymap: which keysyms each layout of a
// multi-layout keymap can type, and which layout a check consults.
#include "platform/wayland/portal/compositor_keymap.h"

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace kb::platform::portal {
namespace {

// The keymap text a compositor would send for these layouts (RMLVO names).
std::string keymap_text(const char* layouts) {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES),
                                                                      xkb_context_unref);
  const xkb_rule_names names{"evdev", "pc105", layouts, "", ""};
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
      xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
  if (!keymap) return {};
  char* text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
  std::string out = text;
  std::free(text);
  return out;
}

TEST(CompositorKeymap, EachLayoutOfATwoLayoutKeymapIsRead) {
  const std::string text = keymap_text("us,de");
  ASSERT_FALSE(text.empty()) << "no xkeyboard-config data to build a keymap from";
  const LayoutKeysyms layouts = keysyms_by_layout(text.data(), text.size() + 1);
  ASSERT_EQ(layouts.size(), 2u);
  EXPECT_TRUE(layouts[0].count(XKB_KEY_at));
  EXPECT_FALSE(layouts[0].count(XKB_KEY_udiaeresis));
  EXPECT_TRUE(layouts[1].count(XKB_KEY_udiaeresis));
  EXPECT_TRUE(layouts[1].count(XKB_KEY_EuroSign));

  const unsigned us = 0, de = 1, wrapped = 3;
  struct Case {
    const unsigned* group;
    xkb_keysym_t keysym;
    bool typable;
  } cases[] = {
      {&us, XKB_KEY_udiaeresis, false}, {&de, XKB_KEY_udiaeresis, true}, {&wrapped, XKB_KEY_udiaeresis, true},
      {&us, XKB_KEY_a, true},           {&de, XKB_KEY_a, true},
      // The current layout is unknown until the compositor says it: any will do.
      {nullptr, XKB_KEY_udiaeresis, true}, {nullptr, XKB_KEY_eacute, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout_has(layouts, c.group, c.keysym), c.typable)
        << "keysym 0x" << std::hex << c.keysym << " in group " << (c.group ? std::to_string(*c.group) : "unknown");
  }
}

TEST(CompositorKeymap, TextThatIsNoKeymapGivesNoLayouts) {
  const std::string garbage = "xkb_keymap { not a keymap";
  const LayoutKeysyms layouts = keysyms_by_layout(garbage.data(), garbage.size());
  EXPECT_TRUE(layouts.empty());
  EXPECT_FALSE(layout_has(layouts, nullptr, XKB_KEY_a));
}

}  // namespace
}  // namespace kb::platform::portal
