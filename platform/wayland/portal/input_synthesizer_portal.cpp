// Input synthesis on a Wayland desktop through its RemoteDesktop portal.
// Pointer events are sent without waiting for the portal's reply; key events
// wait for it. Keys are sent as keysyms, which the compositor maps to a key of
// its current layout (adding Shift where one is needed). All D-Bus traffic
// runs on a thread of the synthesizer's own, in the order of the calls: the
// caller's thread only queues events and never waits for the portal.
#include "platform/held_buttons.h"
#include "platform/input_synthesizer.h"
#include "platform/key_names.h"
#include "platform/x11/keysyms.h"
#include "platform/pointer_carry.h"
#include "platform/wayland/evdev.h"
#include "platform/wayland/portal/compositor_keymap.h"
#include "platform/wayland/portal/input_synthesizer_portal.h"
#include "platform/wayland/portal/remote_desktop.h"

#include <xkbcommon/xkbcommon.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

namespace kb::platform::portal {
namespace {

using wayland::button_code;

// KDE's portal hands a discrete wheel step on as a continuous scroll of that
// many units (a notch is 15 there), and its continuous scroll counts upward
// (and rightward, as Wayland does).
constexpr double KDE_NOTCH = 15.0;

// Whether the session is KDE Plasma's, whose portal backend the desktop portal
// picks by the same variable.
bool kde_desktop() {
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  if (desktops == nullptr) return false;
  std::string_view rest(desktops);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    if (rest.substr(0, colon) == "KDE") return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

struct Key {
  xkb_keysym_t keysym;
  keys::Keystroke stroke;
};

constexpr const char* WAITING = "waiting for the desktop to allow remote input";
// Events queued at most before new requests are refused: a little over a
// megabyte, a few seconds of the longest texts. A stalled portal thus costs
// bounded memory; moves queued one after another add up into one.
constexpr std::size_t MAX_QUEUED_EVENTS = 50'000;

// One event for the portal, or a request for a new session.
struct Event {
  enum Kind { motion, button, axis_discrete, axis_discrete_horizontal, axis, keysym, renew } kind;
  double x = 0, y = 0;
  std::int32_t code = 0;
  bool pressed = false;
};

// What is still sent once the synthesizer goes: nothing stays pressed.
bool is_release(const Event& e) { return (e.kind == Event::button || e.kind == Event::keysym) && !e.pressed; }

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

class PortalSynthesizer final : public InputSynthesizer {
 public:
  explicit PortalSynthesizer(RestoreTokenFile token)
      : desktop_(std::move(token)), continuous_wheel_(kde_desktop()) {}

  // Nothing stays pressed once we are gone.
  ~PortalSynthesizer() override {
    buttons_.release_all([&](MouseButton b) { desktop_.pointer_button(button_code(b), false); });
  }

  void move_relative(double dx, double dy) override {
    desktop_.require(DEVICE_POINTER);
    const auto step = carry_.take(dx, dy);
    if (step.dx == 0 && step.dy == 0) return;
    desktop_.pointer_motion(step.dx, step.dy);
  }

  // A burst of held moves reaches the queue as one.
  void hold_pointer_flushes(bool hold) override { desktop_.hold_moves(hold); }
  void flush() override { desktop_.flush(); }

  void click(MouseButton button) override {
    desktop_.require(DEVICE_POINTER);
    tap(button_code(button));
    buttons_.clicked(button);
  }

  void double_click() override {
    desktop_.require(DEVICE_POINTER);
    tap(button_code(MouseButton::left));
    tap(button_code(MouseButton::left));
    buttons_.clicked(MouseButton::left);
  }

  void press_button(MouseButton button) override { set_button(button, true); }
  void release_button(MouseButton button) override { set_button(button, false); }

  void scroll(std::int64_t amount) override {
    desktop_.require(DEVICE_POINTER);
    const std::int64_t notches = std::min(amount < 0 ? -amount : amount, MAX_SCROLL_NOTCHES);
    if (notches == 0) return;
    if (continuous_wheel_) {
      desktop_.pointer_axis(0, static_cast<double>(amount > 0 ? notches : -notches) * KDE_NOTCH);
      return;
    }
    // The portal counts steps downward.
    desktop_.pointer_axis_discrete(static_cast<std::int32_t>(amount > 0 ? -notches : notches));
  }

  // Rightward is positive for the portal as for the caller, KDE's continuous
  // scroll included (only its vertical axis counts the other way).
  void scroll_horizontal(std::int64_t amount) override {
    desktop_.require(DEVICE_POINTER);
    const std::int64_t notches = std::min(amount < 0 ? -amount : amount, MAX_SCROLL_NOTCHES);
    if (notches == 0) return;
    const std::int64_t right = amount > 0 ? notches : -notches;
    if (continuous_wheel_) {
      desktop_.pointer_axis(static_cast<double>(right) * KDE_NOTCH, 0);
      return;
    }
    desktop_.pointer_axis_discrete(static_cast<std::int32_t>(right), RemoteDesktop::Axis::horizontal);
  }

  void press_key(const std::string& name) override {
    const Key key = typable(keys::parse_key_name(name));
    desktop_.require(DEVICE_KEYBOARD);
    check({key});
    desktop_.keyboard_keysym(key.keysym, true);
    desktop_.keyboard_keysym(key.keysym, false);
  }

  void type_text(const std::string& utf8) override {
    std::vector<Key> plan;
    for (const auto& k : keys::plan_typing(utf8)) plan.push_back(typable(k));
    desktop_.require(DEVICE_KEYBOARD);
    check(plan);
    for (const Key& k : plan) {
      desktop_.keyboard_keysym(k.keysym, true);
      desktop_.keyboard_keysym(k.keysym, false);
    }
  }

  void key_chord(const std::vector<std::string>& names) override {
    std::vector<Key> chord;
    for (const auto& name : names) {
      const Key key = typable(keys::parse_key_name(name));
      // A key named twice goes down once.
      if (std::none_of(chord.begin(), chord.end(), [&](const Key& k) { return k.keysym == key.keysym; })) {
        chord.push_back(key);
      }
    }
    desktop_.require(DEVICE_KEYBOARD);
    check(chord);
    std::size_t down = 0;
    try {
      for (; down < chord.size(); ++down) desktop_.keyboard_keysym(chord[down].keysym, true);
    } catch (const std::exception&) {
      release(chord, down);
      throw;
    }
    release(chord, down);
  }

 private:
  // A failed request leaves the button as it was, so that a later release
  // (or the one when we go) tries again.
  void set_button(MouseButton button, bool down) {
    if (buttons_.held(button) == down) return;
    desktop_.require(DEVICE_POINTER);
    desktop_.pointer_button(button_code(button), down);
    if (down) buttons_.press(button);
    else buttons_.release(button);
  }

  void tap(std::int32_t code) {
    desktop_.pointer_button(code, true);
    desktop_.pointer_button(code, false);
  }

  // Releases the first `count` keys of the chord, last first; the first
  // failure is reported once all were tried.
  void release(const std::vector<Key>& chord, std::size_t count) {
    std::string failure;
    while (count > 0) {
      try {
        desktop_.keyboard_keysym(chord[--count].keysym, false);
      } catch (const std::exception& e) {
        if (failure.empty()) failure = e.what();
      }
    }
    if (!failure.empty()) throw std::runtime_error(failure);
  }

  static Key typable(const keys::Keystroke& k) {
    const xkb_keysym_t keysym = k.key ? x11::keysym(k.key->key) : xkb_utf32_to_keysym(k.character);
    if (keysym == XKB_KEY_NoSymbol) throw std::runtime_error("cannot type " + keys::describe(k));
    return {keysym, k};
  }

  // The desktop drops a keysym its layout lacks without a word: refuse the
  // whole request first.
  void check(const std::vector<Key>& keys) {
    layout_.refresh();
    for (const Key& k : keys) {
      if (!layout_.has(k.keysym)) {
        throw std::runtime_error("cannot type " + keys::describe(k.stroke) + ": it has no key on this layout");
      }
    }
  }

  QueuedDesktop desktop_;
  const bool continuous_wheel_;  // KDE: the wheel turns as a continuous scroll
  CompositorKeymap layout_;
  PointerCarry carry_;
  HeldButtons buttons_;
};

}  // namespace

std::unique_ptr<InputSynthesizer> make_portal_synthesizer(RestoreTokenFile token) {
  return std::make_unique<PortalSynthesizer>(std::move(token));
}

}  // namespace kb::platform::portal
