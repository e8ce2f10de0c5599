#pragma once

// A real headless Chromium (Debian's package) driven over the DevTools
// protocol: one browser with a fresh profile, pages as attached targets.

#include "tests/support/test_support.h"

#include <boost/json/value.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kb::test {

class Chromium {
 public:
  Chromium();
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  // A DevTools command; the result, or an exception with the protocol's error.
  boost::json::value call(const std::string& method, boost::json::object params = {},
                          const std::string& session = "");
  // Several commands sent back to back, then their replies awaited.
  void call_all(const std::vector<std::pair<std::string, boost::json::object>>& commands, const std::string& session);
  ChildProcess& process() { return *process_; }

 private:
  TempDir profile_;
  std::unique_ptr<ChildProcess> process_;
  std::unique_ptr<WsClient> devtools_;
  std::int64_t next_id_ = 1;
};

// One tab at a phone's size, with touch input.
class BrowserPage {
 public:
  struct Point {
    double x, y;
    Point operator+(Point o) const { return {x + o.x, y + o.y}; }
  };
  BrowserPage(Chromium& browser, int width = 390, int height = 844);
  ~BrowserPage();

  void open(const std::string& url);
  // Runs `expression` in the page and returns its value (JSON-able values only).
  boost::json::value eval(const std::string& expression);
  std::string text(const std::string& expression);
  // The addresses of the tab's history entries, oldest first, as the browser keeps them.
  std::vector<std::string> history();
  // Polls `expression` until it is true.
  bool wait_for(const std::string& expression, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  Point center_of(const std::string& selector);
  // A mouse click, as a finger's tap on a button also ends in one.
  void click(const std::string& selector);
  void insert_text(const std::string& text);
  // An input method's text still being composed, ASCII (not committed; insert_text commits).
  void compose(const std::string& text);
  // Reloads the tab, as a phone browser does with a tab it had discarded.
  void reload();
  void key(const std::string& key, int virtual_key);

  // Touch input. Each step carries its own time stamp (`at_ms` after the
  // first touch of the gesture), so gesture timing does not depend on how
  // quickly the machine delivers the steps.
  void touch(const std::string& type, const std::vector<Point>& points, double at_ms);
  // Touch moves sent without waiting for each other, as a fast finger delivers them.
  void touch_moves(const std::vector<Point>& path, double first_ms, double step_ms);
  void swipe(Point from, Point to, int steps, double step_ms, int fingers = 1, double finger_gap = 60);
  void tap(Point at, int fingers = 1);
  std::string screenshot_png();

 private:
  Chromium& browser_;
  std::string target_;
  std::string session_;
  double epoch_ = 0;  // seconds: time stamp of the current gesture's first touch
};

}  // namespace kb::test
