// The X11 backend against a private Xvfb: the pointer really moves and a
// window receives the buttons, wheel and keys in order.
#include "tests/x11/x11_input_fixture.h"

namespace kb {
namespace {

TEST_F(X11Input, PointerMovesByTheOffsetsWithFractionsCarried) {
  window.warp(100, 100);
  struct Moves {
    int times;
    double dx, dy;
    int x, y;  // where the pointer is afterwards
  };
  for (const auto& m : std::vector<Moves>{
           {1, 10, -5, 110, 95},
           {10, 0.5, 0.25, 115, 97},
           {4, -0.5, 0.125, 113, 98},
           {1, 0, 0, 113, 98},
           {3, -33.4, 0, 13, 98},
       }) {
    for (int i = 0; i < m.times; ++i) input->move_relative(m.dx, m.dy);
    const std::pair expected{m.x, m.y};
    EXPECT_TRUE(test::eventually([&] { return window.pointer() == expected; }))
        << "at " << window.pointer().first << "," << window.pointer().second << " instead of " << m.x << "," << m.y;
  }
}

TEST_F(X11Input, HeldMovesGoOutWithAFlushOrWithTheNextCallOfAnotherKind) {
  window.warp(100, 100);
  input->hold_pointer_flushes(true);
  input->move_relative(5, 0);
  input->move_relative(5, 0);
  input->flush();
  EXPECT_TRUE(test::eventually([&] { return window.pointer() == std::pair{110, 100}; }, 5s));
  input->move_relative(0, 7);
  input->press_key("shift");  // synced with the server, the held move before it included
  EXPECT_EQ(window.pointer(), (std::pair{110, 107}));
  input->hold_pointer_flushes(false);
  input->move_relative(-10, 0);
  EXPECT_TRUE(test::eventually([&] { return window.pointer() == std::pair{100, 107}; }, 5s));
}

TEST_F(X11Input, ButtonsWheelAndKeysArriveInOrder) {
  input->click(platform::MouseButton::left);
  input->click(platform::MouseButton::right);
  input->click(platform::MouseButton::middle);
  input->double_click();
  input->scroll(2);
  input->scroll(-1);
  input->scroll(0);
  input->scroll_horizontal(2);
  input->scroll_horizontal(-1);
  input->scroll_horizontal(0);
  input->press_key("a");
  input->key_chord({"ctrl", "c"});
  input->key_chord({"ctrl", "+"});  // '+' needs Shift on this layout
  input->key_chord({"shift", "A"});  // Shift is held once, not twice
  const Events expected = {
      "press 1",        "release 1",     "press 3",       "release 3",        "press 2",        "release 2",
      "press 1",        "release 1",     "press 1",       "release 1",        "press 4",        "release 4",
      "press 4",        "release 4",     "press 5",       "release 5",        "press 7",        "release 7",
      "press 7",        "release 7",     "press 6",       "release 6",        "down a",         "up a",
      "down Control_L", "down c",        "up c",          "up Control_L",     "down Control_L", "down Shift_L",
      "down plus",      "up plus",       "up Shift_L",    "up Control_L",     "down Shift_L",   "down A",
      "up A",           "up Shift_L",
  };
  EXPECT_EQ(window.events(expected.size()), expected);
}

// Runs of the same event as one: motion comes in as many events as the
// server likes.
Events collapsed(const Events& events) {
  Events out;
  for (const auto& e : events) {
    if (out.empty() || out.back() != e) out.push_back(e);
  }
  return out;
}

TEST_F(X11Input, AHeldButtonDragsAndIsPressedAndReleasedOnce) {
  using platform::MouseButton;
  window.warp(100, 100);
  window.watch_motion();
  window.clear();
  input->press_button(MouseButton::left);
  input->press_button(MouseButton::left);  // held already: nothing
  EXPECT_TRUE(test::eventually([&] { return window.buttons() == 1u; }, 5s));
  input->move_relative(20, 0);
  input->move_relative(0, 10);
  EXPECT_TRUE(test::eventually([&] { return window.pointer() == std::pair{120, 110}; }, 5s));
  input->release_button(MouseButton::left);
  input->release_button(MouseButton::left);  // up already: nothing
  input->release_button(MouseButton::right);  // never down: nothing
  input->move_relative(5, 0);
  EXPECT_TRUE(test::eventually([&] { return window.pointer() == std::pair{125, 110}; }, 5s));
  input->click(MouseButton::middle);  // a marker: nothing else came before it
  EXPECT_EQ(collapsed(window.events(6)),
            (Events{"press 1", "drag 1", "release 1", "move", "press 2", "release 2"}));
  EXPECT_EQ(window.buttons(), 0u);
}

TEST_F(X11Input, ButtonsStillHeldAreReleasedWhenTheSynthesizerGoes) {
  using platform::MouseButton;
  input->press_button(MouseButton::left);
  input->press_button(MouseButton::right);
  EXPECT_TRUE(test::eventually([&] { return window.buttons() == (1u | 4u); }, 5s));
  input->click(MouseButton::right);  // a click leaves it up, held or not
  EXPECT_TRUE(test::eventually([&] { return window.buttons() == 1u; }, 5s));
  input.reset();
  EXPECT_TRUE(test::eventually([&] { return window.buttons() == 0u; }, 5s)) << window.buttons();
  // The X server takes no second press of a button that is down: the click is its release.
  EXPECT_EQ(window.events(4), (Events{"press 1", "press 3", "release 3", "release 1"}));
}

}  // namespace
}  // namespace kb
