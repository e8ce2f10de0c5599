// The D-Bus thread of the portal's synthesizer.
#include "platform/wayland/portal/queued_desktop.h"

#include <exception>

namespace kb::platform::portal {

void serve(Shared& shared, RemoteDesktop& desktop) {
  std::deque<Event> batch;
  for (;;) {
    std::uint64_t count;
    while (::read(shared.wake_fd, &count, sizeof count) > 0) {
    }
    {
      std::lock_guard g(shared.m);
      shared.publish(desktop);
      if (!shared.ready) {
        shared.ready = true;
        shared.exited_cv.notify_all();
      }
      if (shared.stop && shared.events.empty()) return;
      if (shared.failure) {
        shared.events.clear();
        shared.renews_done = shared.renews_asked;
      }
      batch.swap(shared.events);
      shared.idle = batch.empty();
      shared.update();
    }
    if (batch.empty()) {
      desktop.wait_for_bus(shared.wake_fd);
      continue;
    }
    for (const Event& e : batch) {
      // Once stopped, only what lets go of a key or button is sent.
      if (shared.stop && !is_release(e)) continue;
      // Moves held back while the session ran go nowhere once it does not.
      if (e.kind == Event::motion && desktop.phase() != RemoteDesktop::Phase::started) continue;
      try {
        switch (e.kind) {
          case Event::motion: desktop.pointer_motion(e.x, e.y); break;
          case Event::button: desktop.pointer_button(e.code, e.pressed); break;
          case Event::axis_discrete: desktop.pointer_axis_discrete(e.code); break;
          case Event::axis_discrete_horizontal:
            desktop.pointer_axis_discrete(e.code, RemoteDesktop::Axis::horizontal);
            break;
          case Event::axis: desktop.pointer_axis(e.x, e.y); break;
          case Event::keysym: desktop.keyboard_keysym(static_cast<std::uint32_t>(e.code), e.pressed); break;
          case Event::renew:
            desktop.renew_now();
            {
              std::lock_guard g(shared.m);
              ++shared.renews_done;
              shared.publish(desktop);
              shared.update();
            }
            break;
        }
      } catch (const std::exception& ex) {
        // The portal refused or the session ended: a new one has been asked
        // for. What was queued behind belongs to the old one.
        std::lock_guard g(shared.m);
        shared.failure = ex.what();
        shared.events.clear();
        shared.renews_done = shared.renews_asked;
        shared.publish(desktop);
        shared.update();
        break;
      }
    }
    batch.clear();
    desktop.process();
  }
}

}  // namespace kb::platform::portal
