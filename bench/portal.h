#pragma once

// The RemoteDesktop portal side of the benchmark, on the session bus named by
// DBUS_SESSION_BUS_ADDRESS (a desktop that starts sessions without asking,
// such as the headless KDE of the wayland tests): a direct client of the
// portal beside the bridge running on the same desktop, both watched on the
// bus, so that the bridge's figures run until its events have reached the
// portal, not only until it answered.

#include "bench/load.h"

#include <chrono>

namespace kb::bench {

struct PortalFigures {
  // The direct client: pointer motions sent without waiting, until a key
  // sent after them (which waits for every reply) is answered; key down and
  // up, each waiting for the portal's reply.
  Rate direct_moves;
  Latency direct_key;
  // The bridge: MOUSE_MOVE messages from one connection, until the
  // KEY_INPUT sent after them has reached the portal; how many motion calls
  // it made of them (moves still queued when the next comes add up into
  // one); KEY_INPUT round trips (the reply) and from sending to the key's
  // release reaching the portal.
  Rate bridge_moves;
  double bridge_motion_calls_per_s = 0;
  Latency bridge_key_reply;
  Latency bridge_key_delivered;
};

// Runs both, the bridge first for a warm-up that tells its connection on the
// bus, then `runs` turns of each; the best rate and the lowest p50 are kept.
PortalFigures measure_portal(const Target& bridge, std::chrono::milliseconds duration, int key_samples, int runs);

}  // namespace kb::bench
