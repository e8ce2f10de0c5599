// Input synthesis on X11 through the XTEST extension. Pointer requests are
// flushed and not waited for (moves may be held for one flush after a burst);
// keyboard requests are synced, so that when they return the server has taken
// the keys and any X error has been reported.
#include "platform/held_buttons.h"
#include "platform/input_synthesizer.h"
#include "platform/key_names.h"
#include "platform/pointer_carry.h"
#include "platform/x11/connection.h"
#include "platform/x11/keymap.h"
#include "platform/x11/keysyms.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace kb::platform {
namespace {

using x11::Stroke;

constexpr unsigned BUTTON_LEFT = 1, BUTTON_MIDDLE = 2, BUTTON_RIGHT = 3;
constexpr unsigned WHEEL_UP = 4, WHEEL_DOWN = 5, WHEEL_LEFT = 6, WHEEL_RIGHT = 7;

unsigned button_number(MouseButton b) {
  switch (b) {
    case MouseButton::right: return BUTTON_RIGHT;
    case MouseButton::middle: return BUTTON_MIDDLE;
    default: return BUTTON_LEFT;
  }
}

class X11Synthesizer final : public InputSynthesizer {
 public:
  // The keyboard map's notifications are read whenever the connection is
  // flushed, whatever the request: pointer traffic leaves none queued.
  X11Synthesizer() {
    connection_.set_event_sink([this](XEvent& ev) {
      if (keymap_) keymap_->take(ev);
    });
  }

  ~X11Synthesizer() override {
    // Nothing stays pressed once we are gone.
    if (connection_.alive() && buttons_generation_ == connection_.generation()) {
      buttons_.release_all([&](MouseButton b) {
        XTestFakeButtonEvent(connection_.display(), button_number(b), False, CurrentTime);
        flush_now();
      });
    }
    if (!keymap_ || !connection_.alive() || keymap_generation_ != connection_.generation()) return;
    try {
      connection_.begin_batch();
      keymap_->restore();
      connection_.end_batch();
    } catch (const std::exception&) {
      // The server went away meanwhile: nothing is left to restore.
    }
  }

  void move_relative(double dx, double dy) override {
    Display* dpy = connection_.display();
    const auto step = carry_.take(dx, dy);
    if (step.dx == 0 && step.dy == 0) return;
    XTestFakeRelativeMotionEvent(dpy, step.dx, step.dy, CurrentTime);
    if (hold_) {
      unflushed_ = true;
      connection_.check_alive();  // Xlib writes by itself when its buffer is full
      return;
    }
    flush_now();
  }

  void hold_pointer_flushes(bool hold) override {
    hold_ = hold;
    if (!hold) flush();
  }

  void flush() override {
    if (unflushed_) flush_now();
  }

  void click(MouseButton button) override {
    tap_button(connection_.display(), button_number(button));
    buttons_.clicked(button);
    flush_now();
  }

  void double_click() override {
    Display* dpy = connection_.display();
    tap_button(dpy, BUTTON_LEFT);
    tap_button(dpy, BUTTON_LEFT);
    buttons_.clicked(MouseButton::left);
    flush_now();
  }

  // Moves made while a button is down are drags to the X server already.
  void press_button(MouseButton button) override { set_button(button, true); }
  void release_button(MouseButton button) override { set_button(button, false); }

  void scroll(std::int64_t amount) override { turn_wheel(amount, WHEEL_UP, WHEEL_DOWN); }
  void scroll_horizontal(std::int64_t amount) override { turn_wheel(amount, WHEEL_RIGHT, WHEEL_LEFT); }

  void press_key(const std::string& name) override {
    const keys::Keystroke keystroke = keys::parse_key_name(name);
    begin_keyboard();
    const Stroke stroke = resolve(keystroke);
    strike(stroke, true);
    strike(stroke, false);
    connection_.end_batch();
  }

  void type_text(const std::string& utf8) override {
    const auto plan = keys::plan_typing(utf8);
    begin_keyboard();
    check_typable(plan);
    for (const auto& k : plan) {
      const Stroke stroke = resolve(k);
      strike(stroke, true);
      strike(stroke, false);
    }
    connection_.end_batch();
  }

  void key_chord(const std::vector<std::string>& names) override {
    std::vector<keys::Keystroke> keystrokes;
    keystrokes.reserve(names.size());
    for (const auto& name : names) keystrokes.push_back(keys::parse_key_name(name));
    begin_keyboard();
    check_chord(keystrokes);
    std::vector<Stroke> strokes;
    for (const auto& k : keystrokes) strokes.push_back(resolve(k));
    // Each keycode goes down once, so a modifier named and also needed by a
    // later key is not pressed twice.
    std::vector<KeyCode> held;
    const auto hold = [&](KeyCode keycode) {
      if (keycode == 0 || std::find(held.begin(), held.end(), keycode) != held.end()) return;
      XTestFakeKeyEvent(dpy_, keycode, True, CurrentTime);
      held.push_back(keycode);
    };
    for (const Stroke& s : strokes) {
      if (s.shift) hold(keymap_->shift_keycode());
      if (s.level3) hold(keymap_->level3_keycode());
      hold(s.keycode);
    }
    for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(dpy_, *it, False, CurrentTime);
    connection_.end_batch();
  }

 private:
  // Sends every request buffered so far, held moves included.
  void flush_now() {
    unflushed_ = false;
    connection_.flush();
  }

  void set_button(MouseButton button, bool down) {
    Display* dpy = connection_.display();
    // A display opened again is another server, with no button of ours down.
    if (buttons_generation_ != connection_.generation()) {
      buttons_ = {};
      buttons_generation_ = connection_.generation();
    }
    if (!(down ? buttons_.press(button) : buttons_.release(button))) return;
    XTestFakeButtonEvent(dpy, button_number(button), down ? True : False, CurrentTime);
    flush_now();
  }

  static void tap_button(Display* dpy, unsigned button) {
    XTestFakeButtonEvent(dpy, button, True, CurrentTime);
    XTestFakeButtonEvent(dpy, button, False, CurrentTime);
  }

  // One button tap per notch: `positive` for amounts above zero, `negative` below.
  void turn_wheel(std::int64_t amount, unsigned positive, unsigned negative) {
    Display* dpy = connection_.display();
    const std::int64_t notches = std::min(amount < 0 ? -amount : amount, MAX_SCROLL_NOTCHES);
    const unsigned button = amount > 0 ? positive : negative;
    for (std::int64_t i = 0; i < notches; ++i) tap_button(dpy, button);
    flush_now();
  }

  // Opens a checked batch and brings the keyboard map up to date.
  void begin_keyboard() {
    dpy_ = connection_.display();
    connection_.begin_batch();
    try {
      // A display opened again is another server: its map is read afresh.
      if (keymap_ && keymap_generation_ != connection_.generation()) keymap_.reset();
      if (!keymap_) {
        keymap_.emplace(dpy_);
        keymap_generation_ = connection_.generation();
      }
      keymap_->refresh();
    } catch (const std::exception&) {
      connection_.check_alive();  // a lost server explains the failure best
      throw;
    }
  }

  static KeySym keysym_for(char32_t c) { return xkb_utf32_to_keysym(c); }

  std::optional<Stroke> lookup(const keys::Keystroke& k) const {
    if (k.key) return keymap_->find(x11::keysym(k.key->key));
    if (auto s = keymap_->find_character(k.character)) return s;
    return keymap_->find(keysym_for(k.character));
  }

  static KeySym keysym_of(const keys::Keystroke& k) {
    return k.key ? KeySym(x11::keysym(k.key->key)) : keysym_for(k.character);
  }

  // Refuses the whole request, before any key goes in, for the first
  // keystroke that resolve() would fail on: one without a keysym, or one the
  // layout lacks while no keycode can be borrowed.
  void check_typable(const std::vector<keys::Keystroke>& keystrokes) const {
    const bool can_borrow = keymap_->can_borrow();
    for (const auto& k : keystrokes) {
      if (lookup(k)) continue;
      if (!can_borrow) throw std::runtime_error("cannot type " + keys::describe(k) + ": it has no key on this layout");
      if (keysym_of(k) == NoSymbol) throw std::runtime_error("cannot type " + keys::describe(k));
    }
  }

  // Every key of a chord is held at once, so each keysym the layout lacks
  // needs a spare keycode of its own: with more of them than spares, a later
  // key would take an earlier one's keycode. Refused before any key moves.
  void check_chord(const std::vector<keys::Keystroke>& keystrokes) const {
    std::vector<KeySym> borrowed;
    for (const auto& k : keystrokes) {
      const KeySym keysym = keysym_of(k);
      if (lookup(k) || std::find(borrowed.begin(), borrowed.end(), keysym) != borrowed.end()) continue;
      borrowed.push_back(keysym);
    }
    if (borrowed.size() > keymap_->spare_keycodes()) {
      throw std::runtime_error("cannot press the chord: " + std::to_string(borrowed.size()) +
                               " of its keys are not on this layout, and there are " +
                               std::to_string(keymap_->spare_keycodes()) + " spare keycodes for them");
    }
  }

  // How to strike the key; a keysym the layout lacks gets a spare keycode.
  Stroke resolve(const keys::Keystroke& k) {
    if (auto s = lookup(k)) {
      keymap_->touch(s->keycode);
      return *s;
    }
    const KeySym keysym = keysym_of(k);
    if (keysym == NoSymbol) throw std::runtime_error("cannot type " + keys::describe(k));
    try {
      return keymap_->borrow(keysym);
    } catch (const std::exception& e) {
      throw std::runtime_error("cannot type " + keys::describe(k) + ": it has no key on this layout and " + e.what());
    }
  }

  // Presses (down) or releases a key with the modifiers it needs, the
  // modifiers going down first and up last.
  void strike(const Stroke& s, bool down) {
    const auto modifiers = [&] {
      if (s.shift) XTestFakeKeyEvent(dpy_, keymap_->shift_keycode(), down, CurrentTime);
      if (s.level3) XTestFakeKeyEvent(dpy_, keymap_->level3_keycode(), down, CurrentTime);
    };
    if (down) modifiers();
    XTestFakeKeyEvent(dpy_, s.keycode, down, CurrentTime);
    if (!down) modifiers();
  }

  x11::Connection connection_;
  std::optional<x11::Keymap> keymap_;  // read at the first keyboard request
  unsigned keymap_generation_ = 0;     // the display it was read from
  Display* dpy_ = nullptr;
  PointerCarry carry_;
  HeldButtons buttons_;
  unsigned buttons_generation_ = 0;  // the display they are held on
  bool hold_ = false;
  bool unflushed_ = false;  // held moves wait in Xlib's buffer
};

}  // namespace

std::unique_ptr<InputSynthesizer> make_native_synthesizer(const InputServices&) { return std::make_unique<X11Synthesizer>(); }

std::string native_notice() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return {};
  const auto set = [](const char* name, std::string_view value = {}) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' && (value.empty() || value == v);
  };
  bool xwayland = set("WAYLAND_DISPLAY") || set("XDG_SESSION_TYPE", "wayland");
  if (!xwayland) {
    if (Display* dpy = XOpenDisplay(nullptr)) {
      int opcode, event, error;
      xwayland = XQueryExtension(dpy, "XWAYLAND", &opcode, &event, &error);
      XCloseDisplay(dpy);
    }
  }
  if (!xwayland) return {};
  return std::string("The X display \"") + display +
         "\" is served by Xwayland: injected input reaches only X11 applications, not Wayland ones";
}

}  // namespace kb::platform
