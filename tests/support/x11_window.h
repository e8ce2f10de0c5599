#pragma once

// A client of a test X server: a window over the whole screen that has the
// keyboard focus and records the input events it receives.

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct _XDisplay;  // Xlib's Display; its header stays out of the tests

namespace kb::test {

class X11Window {
 public:
  explicit X11Window(const std::string& display);
  ~X11Window();
  X11Window(const X11Window&) = delete;
  X11Window& operator=(const X11Window&) = delete;

  _XDisplay* display() const { return dpy_; }
  std::pair<int, int> pointer() const;
  // The pointer buttons down now, as bits: 1 for button 1, 2 for 2, 4 for 3.
  unsigned buttons() const;
  void warp(int x, int y);
  // From now on pointer motion is recorded too, as "move" or, with button 1
  // down, "drag 1".
  void watch_motion();

  // Waits until at least `count` input events have arrived (or the time is
  // up) and returns them all, read with the keyboard map now current:
  // "press 1", "release 3", "down a", "up Control_L" (and motion, once watched).
  std::vector<std::string> events(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The text the key presses received so far type (Return as "\n"; Shift and
  // AltGr left out), waiting until it has at least `characters` characters.
  std::string typed(std::size_t characters, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void clear() { received_.clear(); }

  // The core keyboard mapping of every keycode, for before/after comparisons.
  std::vector<unsigned long> keyboard_mapping() const;

 private:
  void pump(const std::function<bool()>& enough, std::chrono::milliseconds timeout);
  std::vector<unsigned long> keysyms(bool presses_only) const;

  struct Received {
    int type;
    unsigned detail;  // keycode or button
    unsigned state;
  };
  _XDisplay* dpy_ = nullptr;
  unsigned long window_ = 0;
  std::vector<Received> received_;
};

}  // namespace kb::test
