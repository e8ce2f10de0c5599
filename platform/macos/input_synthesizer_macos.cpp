// Input synthesis on macOS through Quartz event services: each request is
// built as a whole list of events first, so that a failure to make one posts
// nothing, and then posted at the HID event tap, where injected events join
// the hardware's. macOS drops them unless the user has allowed the program
// under Accessibility in the privacy settings.
#include "platform/input_synthesizer.h"
#include "platform/key_names.h"
#include "platform/macos/quartz.h"
#include "platform/macos/virtual_keys.h"
#include "platform/pointer_carry.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace kb::platform {
namespace {

constexpr char WHERE_TO_ALLOW[] = "System Settings \xE2\x86\x92 Privacy & Security \xE2\x86\x92 Accessibility";
// The most UTF-16 units the system delivers from one key event's string.
constexpr std::size_t MAX_UNITS_PER_EVENT = 20;

struct Release {
  void operator()(CFTypeRef object) const {
    if (object != nullptr) CFRelease(object);
  }
};
using Event = std::unique_ptr<std::remove_pointer_t<CGEventRef>, Release>;
using Source = std::unique_ptr<std::remove_pointer_t<CGEventSourceRef>, Release>;

Event made(CGEventRef event) {
  if (event == nullptr) throw std::runtime_error("Quartz could not create an input event");
  return Event(event);
}

// Whether the user has allowed the program to control the computer; with
// `prompt`, the system asks the user to when not.
bool trusted(bool prompt) {
  if (!prompt) return AXIsProcessTrustedWithOptions(nullptr) != 0;
  const void* keys[] = {kAXTrustedCheckOptionPrompt};
  const void* values[] = {kCFBooleanTrue};
  CFDictionaryRef options = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
  const bool yes = AXIsProcessTrustedWithOptions(options) != 0;
  if (options != nullptr) CFRelease(options);
  return yes;
}

// Asked once a process, at start-up, with the system's prompt.
bool trusted_at_start() {
  static const bool yes = trusted(true);
  return yes;
}

CGEventFlags flag_of(std::uint16_t code) {
  switch (macos::modifier_of(code)) {
    case macos::Modifier::shift: return kCGEventFlagMaskShift;
    case macos::Modifier::control: return kCGEventFlagMaskControl;
    case macos::Modifier::option: return kCGEventFlagMaskAlternate;
    case macos::Modifier::command: return kCGEventFlagMaskCommand;
    case macos::Modifier::none: break;
  }
  return 0;
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    const char32_t v = c - 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
  }
}

// A key to strike: its code, and for a character its text, which the event
// carries so that the character arrives whatever the layout.
struct Stroke {
  std::uint16_t code = 0;
  std::u16string text;
};

Stroke named_stroke(const keys::NamedKey& key) {
  const auto code = macos::virtual_key(key.key);
  if (!code) throw std::invalid_argument("Mac keyboards have no key \"" + std::string(key.name) + "\"");
  return {*code, {}};
}

Stroke stroke_of(const keys::Keystroke& k) {
  if (k.key) return named_stroke(*k.key);
  Stroke s{macos::ansi_key(k.character).value_or(0), {}};
  append_utf16(s.text, k.character);
  return s;
}

// The point of the displays' area nearest to `p`: `p` itself when a display
// holds it.
CGPoint nearest_on_displays(CGPoint p) {
  std::array<CGDirectDisplayID, 32> displays{};
  std::uint32_t count = 0;
  if (CGGetActiveDisplayList(static_cast<std::uint32_t>(displays.size()), displays.data(), &count) !=
          kCGErrorSuccess ||
      count == 0) {
    return p;
  }
  CGPoint best = p;
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(count, displays.size()); ++i) {
    const CGRect r = CGDisplayBounds(displays[i]);
    const CGFloat right = r.origin.x + std::max<CGFloat>(r.size.width - 1, 0);
    const CGFloat bottom = r.origin.y + std::max<CGFloat>(r.size.height - 1, 0);
    const CGPoint q{std::clamp(p.x, r.origin.x, right), std::clamp(p.y, r.origin.y, bottom)};
    const double distance = (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y);
    if (distance < best_distance) best = q, best_distance = distance;
  }
  return best;
}

class QuartzSynthesizer final : public InputSynthesizer {
 public:
  QuartzSynthesizer() : source_(CGEventSourceCreate(kCGEventSourceStateHIDSystemState)) {}

  // Whole pixels from where the pointer is, so the user's pointer speed and
  // acceleration do not scale the offsets; a held button makes it a drag.
  void move_relative(double dx, double dy) override {
    check_trusted();
    const auto step = carry_.take(dx, dy);
    if (step.dx == 0 && step.dy == 0) return;
    const CGPoint from = pointer();
    const CGPoint to = nearest_on_displays({from.x + step.dx, from.y + step.dy});
    CGEventType type = kCGEventMouseMoved;
    MouseButton button = MouseButton::left;
    for (MouseButton b : {MouseButton::left, MouseButton::right, MouseButton::middle}) {
      if (held(b)) {
        button = b;
        type = b == MouseButton::left ? kCGEventLeftMouseDragged
               : b == MouseButton::right ? kCGEventRightMouseDragged
                                         : kCGEventOtherMouseDragged;
        break;
      }
    }
    Event e = made(CGEventCreateMouseEvent(source_.get(), type, to, quartz_button(button)));
    CGEventSetIntegerValueField(e.get(), kCGMouseEventDeltaX, step.dx);
    CGEventSetIntegerValueField(e.get(), kCGMouseEventDeltaY, step.dy);
    post(e);
  }

  void click(MouseButton button) override {
    check_trusted();
    const CGPoint at = pointer();
    std::vector<Event> events;
    events.push_back(button_event(button, true, at, 1));
    events.push_back(button_event(button, false, at, 1));
    post(events);
    held_[index(button)] = false;
  }

  // The second press says it is the second of a double click, as the
  // hardware's would: click state 2.
  void double_click() override {
    check_trusted();
    const CGPoint at = pointer();
    std::vector<Event> events;
    for (int state : {1, 2}) {
      events.push_back(button_event(MouseButton::left, true, at, state));
      events.push_back(button_event(MouseButton::left, false, at, state));
    }
    post(events);
    held_[index(MouseButton::left)] = false;
  }

  void press_button(MouseButton button) override {
    if (held(button)) return;
    check_trusted();
    post(button_event(button, true, pointer(), 1));
    held_[index(button)] = true;
  }

  void release_button(MouseButton button) override {
    if (!held(button)) return;
    check_trusted();
    post(button_event(button, false, pointer(), 1));
    held_[index(button)] = false;
  }

  // One event of whole lines for the turn; positive lines scroll up.
  void scroll(std::int64_t notches) override {
    check_trusted();
    const auto lines = static_cast<std::int32_t>(std::clamp(notches, -MAX_SCROLL_NOTCHES, MAX_SCROLL_NOTCHES));
    if (lines == 0) return;
    post(made(CGEventCreateScrollWheelEvent2(source_.get(), kCGScrollEventUnitLine, 1, lines, 0, 0)));
  }

  // The second wheel is the horizontal one; its positive lines scroll left.
  void scroll_horizontal(std::int64_t notches) override {
    check_trusted();
    const auto lines = static_cast<std::int32_t>(std::clamp(notches, -MAX_SCROLL_NOTCHES, MAX_SCROLL_NOTCHES));
    if (lines == 0) return;
    post(made(CGEventCreateScrollWheelEvent2(source_.get(), kCGScrollEventUnitLine, 2, 0, -lines, 0)));
  }

  void press_key(const std::string& name) override { key_chord({name}); }

  // Keys go down in order with every modifier down so far in the flags of
  // each event, and up in reverse order, each modifier's flag gone from its
  // own release on.
  void key_chord(const std::vector<std::string>& names) override {
    std::vector<Stroke> strokes;
    for (const auto& name : names) strokes.push_back(stroke_of(keys::parse_key_name(name)));
    check_trusted();
    std::vector<Event> events;
    CGEventFlags flags = 0;
    for (const auto& s : strokes) {
      flags |= flag_of(s.code);
      events.push_back(key_event(s.code, true, flags, s.text));
    }
    for (auto it = strokes.rbegin(); it != strokes.rend(); ++it) {
      flags &= ~flag_of(it->code);
      events.push_back(key_event(it->code, false, flags, it->text));
    }
    post(events);
  }

  // Runs of characters go as the text of key events, a key down and up for
  // each stretch of at most MAX_UNITS_PER_EVENT units that ends between two
  // characters; line breaks, tabs and the other named control characters as
  // their keys. No modifier flags, whatever the hardware holds.
  void type_text(const std::string& utf8) override {
    const auto plan = keys::plan_typing(utf8);
    std::vector<Stroke> keys_of_plan;
    for (const auto& k : plan) {
      if (k.key) keys_of_plan.push_back(named_stroke(*k.key));
    }
    check_trusted();
    std::vector<Event> events;
    std::u16string run;
    auto end_run = [&] {
      if (run.empty()) return;
      events.push_back(key_event(0, true, 0, run));
      events.push_back(key_event(0, false, 0, run));
      run.clear();
    };
    std::size_t next_key = 0;
    for (const auto& k : plan) {
      if (k.key) {
        end_run();
        const Stroke& s = keys_of_plan[next_key++];
        events.push_back(key_event(s.code, true, 0, {}));
        events.push_back(key_event(s.code, false, 0, {}));
        continue;
      }
      std::u16string units;
      append_utf16(units, k.character);
      if (run.size() + units.size() > MAX_UNITS_PER_EVENT) end_run();
      run += units;
    }
    end_run();
    post(events);
  }

 private:
  static std::size_t index(MouseButton b) { return static_cast<std::size_t>(b); }
  bool held(MouseButton b) const { return held_[index(b)]; }

  static CGMouseButton quartz_button(MouseButton b) {
    return b == MouseButton::left ? kCGMouseButtonLeft : b == MouseButton::right ? kCGMouseButtonRight
                                                                                 : kCGMouseButtonCenter;
  }

  // Once allowed, the program stays allowed for the rest of the run; until
  // then each request asks again, so that allowing it takes effect at once.
  void check_trusted() {
    if (trusted_) return;
    trusted_ = trusted(false);
    if (!trusted_) {
      throw std::runtime_error(std::string("macOS does not let this program control the computer: allow it in ") +
                               WHERE_TO_ALLOW);
    }
  }

  CGPoint pointer() const {
    const Event probe = made(CGEventCreate(nullptr));
    return CGEventGetLocation(probe.get());
  }

  Event button_event(MouseButton b, bool down, CGPoint at, int click_state) const {
    CGEventType type;
    switch (b) {
      case MouseButton::left: type = down ? kCGEventLeftMouseDown : kCGEventLeftMouseUp; break;
      case MouseButton::right: type = down ? kCGEventRightMouseDown : kCGEventRightMouseUp; break;
      default: type = down ? kCGEventOtherMouseDown : kCGEventOtherMouseUp; break;
    }
    Event e = made(CGEventCreateMouseEvent(source_.get(), type, at, quartz_button(b)));
    CGEventSetIntegerValueField(e.get(), kCGMouseEventClickState, click_state);
    return e;
  }

  Event key_event(std::uint16_t code, bool down, CGEventFlags flags, const std::u16string& text) const {
    Event e = made(CGEventCreateKeyboardEvent(source_.get(), code, down));
    CGEventSetFlags(e.get(), flags);
    if (!text.empty()) {
      CGEventKeyboardSetUnicodeString(e.get(), text.size(), reinterpret_cast<const UniChar*>(text.data()));
    }
    return e;
  }

  static void post(const Event& e) { CGEventPost(kCGHIDEventTap, e.get()); }
  static void post(const std::vector<Event>& events) {
    for (const auto& e : events) post(e);
  }

  Source source_;  // null is allowed: events then take the default source
  PointerCarry carry_;
  std::array<bool, 3> held_{};
  bool trusted_ = false;
};

}  // namespace

std::unique_ptr<InputSynthesizer> make_native_synthesizer() {
  trusted_at_start();
  return std::make_unique<QuartzSynthesizer>();
}

std::string native_notice() {
  if (trusted_at_start()) return {};
  return std::string("macOS has not allowed this program to control the computer, so its input is refused until "
                     "it is allowed in ") +
         WHERE_TO_ALLOW;
}

}  // namespace kb::platform
