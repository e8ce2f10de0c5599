// The X11 backend's connection to the display: X errors, the keyboard map's
// events, memory over a long run, and what happens with no display at all.
#include "tests/x11/x11_input_fixture.h"

namespace kb {
namespace {

TEST_F(X11Input, AnXErrorFailsOnlyTheBatchThatCausedIt) {
  platform::x11::Connection connection;
  Display* dpy = connection.display();
  const Window bogus = 0x1fffffff;
  XDestroyWindow(dpy, bogus);  // outside any batch: nobody's failure
  connection.flush();
  connection.begin_batch();
  EXPECT_NO_THROW(connection.end_batch());
  connection.begin_batch();
  XDestroyWindow(dpy, bogus);
  try {
    connection.end_batch();
    ADD_FAILURE() << "the error went unnoticed";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("BadWindow"), std::string::npos) << e.what();
  }
  connection.begin_batch();
  EXPECT_NO_THROW(connection.end_batch());
  // The synthesizer on its own connection is untouched.
  input->press_key("x");
  EXPECT_EQ(window.events(2), (Events{"down x", "up x"}));
}

// The keyboard map's view of the display asks for the XKB events it reads
// and no others, and they are read whenever the connection waits for the
// server: nothing piles up in Xlib's queue, whatever the traffic.
TEST(X11KeymapEvents, PointerTrafficQueuesNoneAndLayoutChangesAreTakenUp) {
  test::Xvfb xvfb;
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  test::ChildProcess layouts({{"/usr/bin/setxkbmap", "-display", xvfb.display(), "-layout", "us,ru"}});
  ASSERT_EQ(layouts.wait(), 0) << layouts.err();
  platform::x11::Connection connection;
  Display* dpy = connection.display();
  platform::x11::Keymap keymap(dpy);
  connection.set_event_sink([&](XEvent& ev) { keymap.take(ev); });
  connection.begin_batch();
  keymap.refresh();
  connection.end_batch();
  const char32_t cyrillic_pe = 0x43F;
  EXPECT_EQ(keymap.find_character(cyrillic_pe), std::nullopt) << "the first layout is active";

  // Buttons and the wheel change the pointer's part of the keyboard state.
  for (int i = 0; i < 20'000; ++i) {
    XTestFakeButtonEvent(dpy, 4, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 4, False, CurrentTime);
  }
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XSync(dpy, False);  // every event those caused is read now
  EXPECT_EQ(XEventsQueued(dpy, QueuedAlready), 0);

  // Another client switches to the second layout; the events that says so
  // are read by the next wait for the server and reach the map.
  test::X11Window other(xvfb.display());
  XkbLockGroup(other.display(), XkbUseCoreKbd, 1);
  XSync(other.display(), False);
  connection.begin_batch();
  connection.end_batch();
  EXPECT_EQ(XEventsQueued(dpy, QueuedAlready), 0);
  keymap.refresh();
  EXPECT_NE(keymap.find_character(cyrillic_pe), std::nullopt);
}

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

TEST(X11InputMemory, ScrollingAfterAKeyPressKeepsMemoryFlat) {
  test::Xvfb xvfb;
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  ::unsetenv("KB_INPUT_BACKEND");
  const platform::InputFactory factory;
  const auto input = factory.make();
  input->press_key("a");  // the keyboard map is read, and listens from now on
  input->scroll(-platform::MAX_SCROLL_NOTCHES);
  [[maybe_unused]] const long before = resident_kib();
  for (int i = 0; i < 20; ++i) input->scroll(platform::MAX_SCROLL_NOTCHES);
  input->click(platform::MouseButton::left);
  [[maybe_unused]] const long after = resident_kib();
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer holds freed memory back, so RSS says nothing there
  EXPECT_LT(after - before, 4 * 1024) << "RSS " << before << " -> " << after << " KiB";
#endif
  input->press_key("b");  // still working
}

TEST(X11InputWithoutDisplay, EveryCallFailsWithTheReason) {
  ::unsetenv("DISPLAY");
  ::unsetenv("KB_INPUT_BACKEND");
  const platform::InputFactory factory;
  const auto input = factory.make();
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { input->move_relative(1, 1); },
           [&] { input->click(platform::MouseButton::left); },
           [&] { input->double_click(); },
           [&] { input->scroll(1); },
           [&] { input->scroll_horizontal(1); },
           [&] { input->press_key("a"); },
           [&] { input->type_text("a"); },
           [&] { input->key_chord({"ctrl", "c"}); },
       }) {
    try {
      call();
      ADD_FAILURE() << "succeeded without a display";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "cannot reach the X display: DISPLAY is not set");
    }
  }
  EXPECT_EQ(factory.notice(), "");
}

}  // namespace
}  // namespace kb
