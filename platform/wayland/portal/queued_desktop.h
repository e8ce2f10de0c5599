// The portal's session shared between the calling thread, which only queues
// events, and a D-Bus thread of the synthesizer's own, which hands them to the
// portal in the order of the calls.
#pragma once

#include "platform/wayland/portal/remote_desktop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace kb::platform::portal {

inline constexpr const char* WAITING = "waiting for the desktop to allow remote input";
// Events queued at most before new requests are refused: a little over a
// megabyte, a few seconds of the longest texts. A stalled portal thus costs
// bounded memory; moves queued one after another add up into one.
inline constexpr std::size_t MAX_QUEUED_EVENTS = 50'000;

// One event for the portal, or a request for a new session.
struct Event {
  enum Kind { motion, button, axis_discrete, axis_discrete_horizontal, axis, keysym, renew } kind;
  double x = 0, y = 0;
  std::int32_t code = 0;
  bool pressed = false;
};

// What is still sent once the synthesizer goes: nothing stays pressed.
inline bool is_release(const Event& e) { return (e.kind == Event::button || e.kind == Event::keysym) && !e.pressed; }

// What the calling thread and the D-Bus thread share.
struct Shared {
  std::mutex m;
  std::deque<Event> events;
  std::atomic<bool> stop{false};  // set with m held; read without it between events
  bool ready = false;   // the first session was asked for (or could not be)
  bool exited = false;
  std::condition_variable exited_cv;  // ready or exited
  int wake_fd = -1;  // an eventfd: events queued, or stop
  bool idle = false;  // the D-Bus thread waits for the bus or wake_fd
  // The session as the D-Bus thread last saw it.
  RemoteDesktop::Phase phase = RemoteDesktop::Phase::creating;
  std::uint32_t devices = 0;
  std::string why;
  // The failure of a queued event, for the next call to report; events
  // queued meanwhile are dropped.
  std::optional<std::string> failure;
  // New sessions asked for by the calling thread, and taken care of by the
  // D-Bus thread (a failure there asks for one by itself).
  unsigned renews_asked = 0, renews_done = 0;
  // What the above allow, for the calling thread to read without the mutex:
  // the devices usable now (0 while anything stands in the way) and the
  // length of the queue.
  std::atomic<std::uint32_t> usable{0};
  std::atomic<std::size_t> queued{0};

  Shared() : wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Shared() {
    if (wake_fd >= 0) ::close(wake_fd);
  }
  void wake() const {
    const std::uint64_t one = 1;
    const ssize_t n = ::write(wake_fd, &one, sizeof one);
    (void)n;  // a full counter wakes as well
  }
  // Called with m held.
  void publish(const RemoteDesktop& desktop) {
    phase = desktop.phase();
    devices = desktop.devices();
    if (why != desktop.why()) why = desktop.why();
  }
  // Called with m held, after a change of the state or the queue.
  void update() {
    const bool running = !failure && renews_done == renews_asked && phase == RemoteDesktop::Phase::started;
    usable.store(running ? devices : 0, std::memory_order_release);
    queued.store(events.size(), std::memory_order_relaxed);
  }
};

// The D-Bus thread: takes the queued events in order and hands them to the
// portal, waiting for replies where the portal needs that for order, and
// follows the bus (replies, Closed) while idle.
void serve(Shared& shared, RemoteDesktop& desktop);

// The portal's session seen from the calling thread: the same calls as
// RemoteDesktop's, but each only checks the session's state as the D-Bus
// thread last saw it and queues its event. A failure the portal reports
// later is thrown by the next call, in the same words.
class QueuedDesktop {
 public:
  template <class Token>
  explicit QueuedDesktop(Token token) : shared_(std::make_shared<Shared>()) {
    worker_ = std::thread([shared = shared_, token = std::move(token)]() mutable {
      {
        RemoteDesktop desktop(std::move(token));
        serve(*shared, desktop);
      }  // the session is closed here
      std::lock_guard g(shared->m);
      shared->exited = true;
      shared->exited_cv.notify_all();
    });
    // The first steps are answered at once by a portal that works, and a
    // missing bus fails at once: wait for them briefly, so that the first
    // calls say how it went (the desktop's dialog opens meanwhile). A portal
    // that does not answer delays the start by this much at most.
    std::unique_lock lock(shared_->m);
    shared_->exited_cv.wait_for(lock, std::chrono::seconds(2), [&] { return shared_->ready || shared_->exited; });
  }

  ~QueuedDesktop() {
    std::unique_lock lock(shared_->m);
    shared_->stop = true;
    std::erase_if(shared_->events, [](const Event& e) { return !is_release(e); });
    shared_->wake();
    // A portal that stalls holds the thread in a call for up to its
    // time-out: it is left to finish on its own then, with what it shares.
    if (shared_->exited_cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return shared_->exited; })) {
      lock.unlock();
      worker_.join();
    } else {
      lock.unlock();
      worker_.detach();
    }
  }
  QueuedDesktop(const QueuedDesktop&) = delete;
  QueuedDesktop& operator=(const QueuedDesktop&) = delete;

  // Throws unless the session is running with the device (DEVICE_*), and
  // first of all a failure of an earlier event.
  void require(std::uint32_t device) {
    if ((shared_->usable.load(std::memory_order_acquire) & device) != 0 &&
        shared_->queued.load(std::memory_order_relaxed) < MAX_QUEUED_EVENTS) {
      return;  // the usual case, without the mutex
    }
    std::lock_guard g(shared_->m);
    if (shared_->failure) {
      const std::string failure = std::move(*shared_->failure);
      shared_->failure.reset();
      shared_->update();
      throw std::runtime_error(failure);
    }
    if (shared_->renews_done != shared_->renews_asked) throw std::runtime_error(WAITING);
    using Phase = RemoteDesktop::Phase;
    switch (shared_->phase) {
      case Phase::started:
        if ((shared_->devices & device) == 0) {
          throw std::runtime_error(std::string("the desktop did not allow remote ") +
                                   (device == DEVICE_POINTER ? "pointer" : "keyboard") + " input");
        }
        break;
      case Phase::creating:
      case Phase::selecting:
      case Phase::consenting: throw std::runtime_error(WAITING);
      case Phase::refused: throw std::runtime_error(shared_->why);
      case Phase::closed:
      case Phase::failed:
        // One new session per failure, not one per message: the calls that
        // follow wait for it.
        ++shared_->renews_asked;
        has_held_ = false;  // moves for the session that ended
        held_x_ = held_y_ = 0;
        push({Event::renew});  // updates
        throw std::runtime_error(shared_->why + "; asked the desktop for a new one");
    }
    if (shared_->events.size() >= MAX_QUEUED_EVENTS) {
      throw std::runtime_error("the desktop's portal is not keeping up: input dropped");
    }
  }

  // While held, moves add up here, without the mutex, until flush() or an
  // event of another kind.
  void pointer_motion(double dx, double dy) {
    held_x_ += dx;
    held_y_ += dy;
    has_held_ = true;
    if (!hold_) flush();
  }
  void hold_moves(bool hold) {
    hold_ = hold;
    if (!hold) flush();
  }
  void flush() {
    if (!has_held_) return;
    std::lock_guard g(shared_->m);
    push_held();
  }
  void pointer_button(std::int32_t evdev_code, bool pressed) { queue({Event::button, 0, 0, evdev_code, pressed}); }
  void pointer_axis_discrete(std::int32_t steps, RemoteDesktop::Axis axis = RemoteDesktop::Axis::vertical) {
    const auto kind = axis == RemoteDesktop::Axis::vertical ? Event::axis_discrete : Event::axis_discrete_horizontal;
    queue({kind, 0, 0, steps});
  }
  void pointer_axis(double dx, double dy) { queue({Event::axis, dx, dy}); }
  void keyboard_keysym(std::uint32_t keysym, bool pressed) {
    queue({Event::keysym, 0, 0, static_cast<std::int32_t>(keysym), pressed});
  }

 private:
  void queue(const Event& e) {
    std::lock_guard g(shared_->m);
    push_held();
    push(e);
  }
  // Called with the mutex held. Moves queued one after another add up into one.
  void push_held() {
    if (!has_held_) return;
    has_held_ = false;
    const double dx = std::exchange(held_x_, 0.0), dy = std::exchange(held_y_, 0.0);
    auto& events = shared_->events;
    if (!events.empty() && events.back().kind == Event::motion) {
      events.back().x += dx;
      events.back().y += dy;
      return;
    }
    push({Event::motion, dx, dy});
  }
  // Called with the mutex held.
  void push(const Event& e) {
    // A busy D-Bus thread looks at the queue again by itself.
    const bool wake = shared_->events.empty() && shared_->idle;
    shared_->events.push_back(e);
    shared_->update();
    if (wake) shared_->wake();
  }

  std::shared_ptr<Shared> shared_;
  std::thread worker_;
  bool hold_ = false;
  bool has_held_ = false;
  double held_x_ = 0, held_y_ = 0;
};

}  // namespace kb::platform::portal
