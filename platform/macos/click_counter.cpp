#include "platform/macos/click_counter.h"

#include "platform/macos/objc_message.h"

#include <algorithm>

namespace kb::platform::macos {

namespace {

constexpr double DEFAULT_DOUBLE_CLICK_SECONDS = 0.5;

}  // namespace

double double_click_seconds() {
  const Class ns_event = objc_getClass("NSEvent");
  if (ns_event == nullptr) return DEFAULT_DOUBLE_CLICK_SECONDS;
  const double seconds = send<double>(ns_event, "doubleClickInterval");
  return seconds > 0 ? seconds : DEFAULT_DOUBLE_CLICK_SECONDS;
}

std::vector<std::int32_t> wheel_steps(std::int64_t lines) {
  lines = std::clamp(lines, -MAX_SCROLL_NOTCHES, MAX_SCROLL_NOTCHES);
  std::vector<std::int32_t> steps;
  while (lines != 0) {
    const auto step = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(lines, -MAX_LINES_PER_EVENT, MAX_LINES_PER_EVENT));
    steps.push_back(step);
    lines -= step;
  }
  return steps;
}

}  // namespace kb::platform::macos
