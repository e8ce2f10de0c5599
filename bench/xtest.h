#pragma once

// The X server side of the benchmark: what XTest itself sustains on a display,
// and how soon the pointer is seen to move there. Only for private displays
// the caller started (scripts/bench starts an Xvfb).

#include "bench/load.h"

#include <chrono>
#include <functional>
#include <string>

namespace kb::bench {

// The ceiling for pointer moves: one relative XTest motion (dx 3, dy -2, like
// the pipelined MOUSE_MOVE) and one XFlush per event, from one client, for
// `duration`. The time runs to the last flush, as the bridge's figure runs
// until its last move has been written to the X server.
Rate xtest_moves(const std::string& display, std::chrono::milliseconds duration);

// How soon a move is seen: `move(dx, dy)` moves the pointer by a few pixels by
// whatever means, then a second connection asks the X server (XQueryPointer)
// until the pointer is there. The pointer is put in the middle of the screen
// first; moves alternate in direction so it stays there.
using Mover = std::function<void(int dx, int dy)>;
Latency pointer_latency(const std::string& display, const Mover& move, int samples, int warmup);

// A Mover that sends the motion straight through XTest (with XFlush) from a
// connection of its own: the reference for pointer_latency.
class XTestMover {
 public:
  explicit XTestMover(const std::string& display);
  ~XTestMover();
  XTestMover(const XTestMover&) = delete;
  XTestMover& operator=(const XTestMover&) = delete;
  void operator()(int dx, int dy);

 private:
  void* dpy_;  // Display*; Xlib stays out of this header
};

}  // namespace kb::bench
