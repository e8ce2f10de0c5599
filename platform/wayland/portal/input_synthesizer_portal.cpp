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
#include "platform/wayland/portal/queued_desktop.h"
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
