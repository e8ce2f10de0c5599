#pragma once

// The macOS input backend against the recorder of the system calls it makes:
// each request, the exact events it posts. The pointer lives on two displays,
// the second to the right of the main one, higher and shorter:
//
//   (1920,-300) +-----------+
//   (0,0) +-----|           |
//         |  A  |     B     | (3199,723)
//         |     |-----------+
//         +-----+ (1919,1079)
#include "tests/macos/quartz_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace kb {

namespace quartz = test::quartz;
using platform::InputSynthesizer;
using platform::MouseButton;

inline quartz::Desktop two_displays(double x, double y) {
  quartz::Desktop d;
  d.displays = {{0, 0, 1920, 1080}, {1920, -300, 1280, 1024}};
  d.pointer_x = x;
  d.pointer_y = y;
  return d;
}

struct Case {
  std::string what;
  double x = 100, y = 100;  // where the pointer starts
  std::function<void(InputSynthesizer&)> calls;
  std::vector<std::string> events;
  std::function<void(quartz::Desktop&)> desktop = {};  // anything else about the system
};

// Each case on a synthesizer of its own, which leaves no object unreleased.
// The clock stands still unless a case moves it. The suppression interval of
// the events' source is 0, or the recorder would write " suppressing" on
// each line.
inline void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    quartz::Desktop desktop = two_displays(c.x, c.y);
    if (c.desktop) c.desktop(desktop);
    quartz::reset(desktop);
    {
      auto input = platform::make_native_synthesizer();
      c.calls(*input);
    }
    EXPECT_EQ(quartz::posted(), c.events);
    EXPECT_EQ(quartz::live_objects(), 0);
  }
}

inline std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace kb
