#include "bench/xtest.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace kb::bench {
namespace {

using Clock = std::chrono::steady_clock;

Display* open_display(const std::string& name) {
  Display* dpy = XOpenDisplay(name.c_str());
  if (dpy == nullptr) throw std::runtime_error("cannot open the X display " + name);
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(dpy);
    throw std::runtime_error("the X display " + name + " has no XTEST extension");
  }
  return dpy;
}

struct Closer {
  Display* dpy;
  ~Closer() { XCloseDisplay(dpy); }
};

std::pair<int, int> pointer(Display* dpy) {
  Window root_return, child;
  int x = 0, y = 0, wx, wy;
  unsigned mask;
  XQueryPointer(dpy, DefaultRootWindow(dpy), &root_return, &child, &x, &y, &wx, &wy, &mask);
  return {x, y};
}

}  // namespace

Rate xtest_moves(const std::string& display, std::chrono::milliseconds duration) {
  Display* dpy = open_display(display);
  Closer closer{dpy};
  std::size_t sent = 0;
  const auto start = Clock::now();
  auto end = start;
  while (end - start < duration) {
    for (int i = 0; i < 256; ++i) {
      XTestFakeRelativeMotionEvent(dpy, 3, -2, CurrentTime);
      XFlush(dpy);
    }
    sent += 256;
    end = Clock::now();
  }
  XSync(dpy, False);  // drained before the next scenario, outside the time
  const double seconds = std::chrono::duration<double>(end - start).count();
  return {static_cast<double>(sent) / seconds, sent, 0};
}

Latency pointer_latency(const std::string& display, const Mover& move, int samples, int warmup) {
  Display* dpy = open_display(display);
  Closer closer{dpy};
  const int cx = DisplayWidth(dpy, DefaultScreen(dpy)) / 2, cy = DisplayHeight(dpy, DefaultScreen(dpy)) / 2;
  XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, cx, cy);
  XSync(dpy, False);
  std::pair<int, int> at = pointer(dpy);
  if (at != std::pair{cx, cy}) throw std::runtime_error("the pointer could not be put in the middle of the screen");
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(samples));
  for (int i = 0; i < warmup + samples; ++i) {
    const int dx = i % 2 == 0 ? 3 : -3, dy = i % 2 == 0 ? -2 : 2;
    const std::pair<int, int> expected{at.first + dx, at.second + dy};
    const auto t0 = Clock::now();
    move(dx, dy);
    while ((at = pointer(dpy)) != expected) {
      if (Clock::now() - t0 > std::chrono::seconds(5)) {
        throw std::runtime_error("the pointer did not arrive at " + std::to_string(expected.first) + "," +
                                 std::to_string(expected.second) + " within 5 s (it is at " +
                                 std::to_string(at.first) + "," + std::to_string(at.second) + ")");
      }
    }
    const auto t1 = Clock::now();
    if (i >= warmup) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  auto at_quantile = [&](double q) {
    auto it = us.begin() + static_cast<std::ptrdiff_t>(q * static_cast<double>(us.size() - 1));
    std::nth_element(us.begin(), it, us.end());
    return *it;
  };
  return {at_quantile(0.50), at_quantile(0.99), us.size(), 0};
}

XTestMover::XTestMover(const std::string& display) : dpy_(open_display(display)) {}
XTestMover::~XTestMover() { XCloseDisplay(static_cast<Display*>(dpy_)); }

void XTestMover::operator()(int dx, int dy) {
  auto* dpy = static_cast<Display*>(dpy_);
  XTestFakeRelativeMotionEvent(dpy, dx, dy, CurrentTime);
  XFlush(dpy);
}

}  // namespace kb::bench
