#pragma once

// Reading what the observer (tests/wayland/observer.cpp) printed.

#include "tests/support/test_support.h"

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kb {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

inline bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }


class ObserverLog {
 public:
  ObserverLog() = default;
  explicit ObserverLog(const test::ChildProcess* observer) : observer_(observer) {}

  // The observer's lines from `from` on.
  Lines seen(std::size_t from = 0) const {
    auto lines = split_lines(observer_->out());
    if (from >= lines.size()) return {};
    return Lines(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end());
  }
  std::size_t mark() const { return split_lines(observer_->out()).size(); }

  // Waits until the last of the lines after `from` that begin with `prefix`
  // are `expected`, and returns all of those lines.
  Lines wait_for_last(std::size_t from, std::string_view prefix, const Lines& expected) const {
    Lines matching;
    test::eventually(
        [&] {
          matching = wait_for(from, prefix, 0, 0ms);
          return matching.size() >= expected.size() &&
                 Lines(matching.end() - static_cast<std::ptrdiff_t>(expected.size()), matching.end()) == expected;
        },
        20s);
    return matching;
  }

  // Waits until the lines after `from` that begin with `prefix` number at
  // least `n`, and returns them (more, if more came).
  Lines wait_for(std::size_t from, std::string_view prefix, std::size_t n, std::chrono::milliseconds t = 20s) const {
    Lines matching;
    test::eventually(
        [&] {
          matching.clear();
          for (const auto& l : seen(from)) {
            if (starts_with(l, prefix)) matching.push_back(l);
          }
          return matching.size() >= n;
        },
        t);
    return matching;
  }

 private:
  const test::ChildProcess* observer_ = nullptr;
};

// X and Y of "motion X Y" or "pointer enter X Y".
inline std::pair<double, double> position(const std::string& line) {
  // "motion X Y" or "pointer enter X Y"
  std::istringstream in(line.substr(line.rfind(' ', line.rfind(' ') - 1) + 1));
  double x = 0, y = 0;
  in >> x >> y;
  return {x, y};
}

// The text that the key presses after `from` typed.
inline std::string typed(const Lines& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!starts_with(l, "key down ")) continue;
    const auto open = l.find('[');
    if (open != std::string::npos && l.size() > open + 1) out += l.substr(open + 1, l.size() - open - 2);
  }
  return out;
}

}  // namespace kb
