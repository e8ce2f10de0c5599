// The X11 backend's tests against a private Xvfb share this fixture: a window
// that records what reaches it and a synthesizer chosen for that display.
#pragma once

#include <gtest/gtest.h>

#include "platform/input_synthesizer.h"
#include "tests/support/test_support.h"
#include "tests/support/x11_window.h"
#include "tests/support/xvfb.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include <fstream>
#include <unistd.h>

// Xlib's macros (None, Bool, ...) clash with GoogleTest's names: last.
#include "platform/x11/connection.h"
#include "platform/x11/keymap.h"
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kb {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

inline std::size_t characters(const std::string& utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

class X11Input : public ::testing::Test {
 protected:
  X11Input() : window(xvfb.display()) {
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    ::unsetenv("KB_INPUT_BACKEND");
    factory = std::make_unique<platform::InputFactory>();
    input = factory->make();
  }

  // The events a key name gives, less the Shift the layout may need for it.
  Events key_events(const std::string& name) {
    window.clear();
    input->press_key(name);
    Events out;
    for (const auto& e : window.events(2)) {
      if (e.find("Shift_L") == std::string::npos || name.find("shift") != std::string::npos) out.push_back(e);
    }
    return out;
  }

  void set_layout(const std::string& layouts, int group) {
    if (!layouts.empty()) {
      test::ChildProcess p({{"/usr/bin/setxkbmap", "-display", xvfb.display(), "-layout", layouts}});
      ASSERT_EQ(p.wait(), 0) << p.err();
    }
    XkbLockGroup(window.display(), XkbUseCoreKbd, group);
    XSync(window.display(), False);
  }

  test::Xvfb xvfb;
  test::X11Window window;
  std::unique_ptr<platform::InputFactory> factory;  // chosen once the environment is set
  std::unique_ptr<platform::InputSynthesizer> input;
};

}  // namespace kb
