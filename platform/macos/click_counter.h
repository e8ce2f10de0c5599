#pragma once

// The counting macOS leaves to the sender of mouse input: which click of a
// run a press is, and a wheel's turn as the amounts of its events.

#include "platform/input_synthesizer.h"
#include "platform/macos/quartz.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace kb::platform::macos {

// Wheel events stay within the small values the system documents for them.
inline constexpr std::int32_t MAX_LINES_PER_EVENT = 10;
// Clicks count as one double or triple click within this many points of the
// first, as a real mouse's do (the system's interval is the user's setting).
inline constexpr double CLICK_DISTANCE = 4.0;

// The user's double-click interval, in seconds.
double double_click_seconds();

// A turn of the wheel as the amounts of its events, none beyond
// MAX_LINES_PER_EVENT either way, in the turn's direction; none for no turn.
// Each axis of the wheel is split this way.
std::vector<std::int32_t> wheel_steps(std::int64_t lines);

// macOS leaves it to the sender to count clicks: a press of the same button
// soon after the last one, near the first of the run, is its next click.
class ClickCounter {
 public:
  int press(MouseButton button, CGPoint at) {
    const double now = CFAbsoluteTimeGetCurrent();
    const double since = now - last_time_;
    const bool continues = count_ > 0 && button == button_ && since >= 0 && since <= double_click_seconds() &&
                           std::abs(at.x - first_.x) <= CLICK_DISTANCE && std::abs(at.y - first_.y) <= CLICK_DISTANCE;
    if (!continues) count_ = 0, button_ = button, first_ = at;
    last_time_ = now;
    return ++count_;
  }
  // The interval runs from the release on.
  void release() { last_time_ = CFAbsoluteTimeGetCurrent(); }
  // A double click made whole: the next press may be its third click.
  void set(MouseButton button, CGPoint at, int count) {
    button_ = button, first_ = at, count_ = count;
    last_time_ = CFAbsoluteTimeGetCurrent();
  }

 private:
  MouseButton button_ = MouseButton::left;
  CGPoint first_{};
  int count_ = 0;
  double last_time_ = 0;
};

}  // namespace kb::platform::macos
