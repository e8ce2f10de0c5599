// What the end-to-end input tests share: the bridge started on a given
// display, and counting a log's records.
#pragma once

#include "tests/support/test_support.h"

#include <string>
#include <vector>

namespace kb::test {

inline std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

// The bridge with the display given, or none; never the session's.
inline HeadlessBridge::Options on_display(const std::string& display, std::vector<std::string> more = {}) {
  HeadlessBridge::Options o;
  o.extra_env = {display.empty() ? "DISPLAY" : "DISPLAY=" + display, "WAYLAND_DISPLAY", "XDG_SESSION_TYPE",
                 "KB_INPUT_BACKEND"};
  o.extra_env.insert(o.extra_env.end(), more.begin(), more.end());
  return o;
}

}  // namespace kb::test
