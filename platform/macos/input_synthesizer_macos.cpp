// Input synthesis on macOS through Quartz event services: each request is
// built as a whole list of events first, so that a failure to make one posts
// nothing, and then posted at the HID event tap, where injected events join
// the hardware's. macOS drops them unless the user has allowed the program
// under Accessibility in the privacy settings. The media keys are AppKit's
// system-defined events, made through the Objective-C runtime.
#include "platform/input_synthesizer.h"
#include "platform/key_names.h"
#include "platform/macos/accessibility_permission.h"
#include "platform/macos/click_counter.h"
#include "platform/macos/objc_message.h"
#include "platform/macos/quartz.h"
#include "platform/macos/virtual_keys.h"
#include "platform/pointer_carry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kb::platform {

namespace {

using macos::ClickCounter;
using macos::Permission;
using macos::permission;
using macos::permission_at_start;
using macos::refusal;
using macos::send;
using macos::wheel_steps;
using macos::WHERE_TO_ALLOW;

// The most UTF-16 units the system delivers from one key event's string.
constexpr std::size_t MAX_UNITS_PER_EVENT = 20;
// Input that comes after this long a pause asks the system again whether it
// may be posted: a grant can be withdrawn while the program runs.
constexpr double RECHECK_AFTER_SECONDS = 2.0;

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

// Objects that AppKit hands out autoreleased are freed when this ends.
class AutoreleasePool {
 public:
  AutoreleasePool() {
    if (const Class pool = objc_getClass("NSAutoreleasePool")) pool_ = send<id>(send<id>(pool, "alloc"), "init");
  }
  ~AutoreleasePool() {
    if (pool_ != nullptr) send<void>(pool_, "drain");
  }
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;

 private:
  id pool_ = nullptr;
};

// A media key going down or up: the system-defined event of the auxiliary
// control buttons (subtype 8), whose data1 holds the key type in its upper
// half and the key's state (0xA down, 0xB up) above its low byte.
Event media_key_event(std::uint32_t key_type, bool down) {
  constexpr unsigned long NS_EVENT_TYPE_SYSTEM_DEFINED = 14;
  constexpr short AUX_CONTROL_BUTTONS = 8;
  const Class ns_event = objc_getClass("NSEvent");
  if (ns_event == nullptr) throw std::runtime_error("AppKit is not loaded, so media keys cannot be posted");
  const unsigned long state = down ? 0xA : 0xB;
  AutoreleasePool pool;
  const id event = send<id>(
      ns_event, "otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:",
      NS_EVENT_TYPE_SYSTEM_DEFINED, CGPoint{0, 0}, state << 8, 0.0, 0L, static_cast<id>(nullptr),
      AUX_CONTROL_BUTTONS, static_cast<long>((key_type << 16) | (state << 8)), -1L);
  const CGEventRef made_event = event != nullptr ? send<CGEventRef>(event, "CGEvent") : nullptr;
  // The event belongs to the pool: kept past it.
  return made(made_event != nullptr ? static_cast<CGEventRef>(const_cast<void*>(CFRetain(made_event))) : nullptr);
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

// The flags a real key's events carry of the key itself.
CGEventFlags own_flags(std::uint16_t code) {
  const auto f = macos::own_flags(code);
  CGEventFlags flags = 0;
  if (f.numeric_pad) flags |= kCGEventFlagMaskNumericPad;
  if (f.function) flags |= kCGEventFlagMaskSecondaryFn;
  return flags;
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

// A key to strike: a key code, with the character's text for a character
// (which the event carries so that it arrives whatever the layout, unless a
// chord's modifiers are to act on it), or a media key.
struct Stroke {
  std::uint16_t code = 0;
  std::u16string text;
  bool has_ansi_key = false;
  std::optional<std::uint32_t> media;
};

Stroke named_stroke(const keys::NamedKey& key) {
  if (const auto why = macos::refused_key(key.key)) throw std::invalid_argument(std::string(*why));
  if (const auto media = macos::media_key(key.key)) return {.code = 0, .text = {}, .has_ansi_key = false, .media = media};
  const auto code = macos::virtual_key(key.key);
  if (!code) throw std::invalid_argument("Mac keyboards have no key \"" + std::string(key.name) + "\"");
  return {.code = *code, .text = {}, .has_ansi_key = false, .media = std::nullopt};
}

Stroke stroke_of(const keys::Keystroke& k) {
  if (k.key) return named_stroke(*k.key);
  const auto code = macos::ansi_key(k.character);
  Stroke s{.code = code.value_or(0), .text = {}, .has_ansi_key = code.has_value(), .media = std::nullopt};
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
  // The source's events do not hold back the user's own mouse and keyboard
  // after each post.
  // `warn` writes a warning record (may be empty).
  explicit QuartzSynthesizer(std::function<void(std::string_view)> warn)
      : warn_(std::move(warn)), source_(CGEventSourceCreate(kCGEventSourceStateHIDSystemState)) {
    if (source_) CGEventSourceSetLocalEventsSuppressionInterval(source_.get(), 0.0);
  }

  // Whole pixels from where the pointer is, so the user's pointer speed and
  // acceleration do not scale the offsets; a held button makes it a drag,
  // which keeps the click state of its press.
  void move_relative(double dx, double dy) override {
    check_allowed();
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
    if (type != kCGEventMouseMoved) CGEventSetIntegerValueField(e.get(), kCGMouseEventClickState, press_state(button));
    CGEventSetIntegerValueField(e.get(), kCGMouseEventDeltaX, step.dx);
    CGEventSetIntegerValueField(e.get(), kCGMouseEventDeltaY, step.dy);
    post(e);
  }

  void click(MouseButton button) override {
    check_allowed();
    const CGPoint at = pointer();
    const int state = clicks_.press(button, at);
    std::vector<Event> events;
    events.push_back(button_event(button, true, at, state));
    events.push_back(button_event(button, false, at, state));
    post(events);
    clicks_.release();
    held_[index(button)] = 0;
  }

  // The second press says it is the second of a double click, as the
  // hardware's would: click state 2.
  void double_click() override {
    check_allowed();
    const CGPoint at = pointer();
    std::vector<Event> events;
    for (int state : {1, 2}) {
      events.push_back(button_event(MouseButton::left, true, at, state));
      events.push_back(button_event(MouseButton::left, false, at, state));
    }
    post(events);
    clicks_.set(MouseButton::left, at, 2);
    held_[index(MouseButton::left)] = 0;
  }

  void press_button(MouseButton button) override {
    if (held(button)) return;
    check_allowed();
    const CGPoint at = pointer();
    const int state = clicks_.press(button, at);
    post(button_event(button, true, at, state));
    held_[index(button)] = state;
  }

  void release_button(MouseButton button) override {
    if (!held(button)) return;
    check_allowed();
    post(button_event(button, false, pointer(), press_state(button)));
    clicks_.release();
    held_[index(button)] = 0;
  }

  // Whole lines, positive up, in events of at most MAX_LINES_PER_EVENT.
  void scroll(std::int64_t notches) override { turn_wheel(1, notches); }
  // The second wheel is the horizontal one; its positive lines scroll left.
  void scroll_horizontal(std::int64_t notches) override {
    turn_wheel(2, -std::clamp(notches, -MAX_SCROLL_NOTCHES, MAX_SCROLL_NOTCHES));
  }

  void press_key(const std::string& name) override { key_chord({name}); }

  // Keys go down in order with every modifier down so far in the flags of
  // each event, and up in reverse order, each modifier's flag gone from its
  // own release on; each key keeps the flags its real events carry of it.
  // A character under a modifier goes as its key alone, so that the system
  // makes of it what the modifiers make (Shift+A an "A"); otherwise, and for
  // a character no key types, the event carries the character.
  void key_chord(const std::vector<std::string>& names) override {
    std::vector<Stroke> strokes;
    for (const auto& name : names) strokes.push_back(stroke_of(keys::parse_key_name(name)));
    check_allowed();
    std::vector<Event> events;
    CGEventFlags flags = 0;
    auto key = [&](const Stroke& s, bool down) {
      if (s.media) return media_key_event(*s.media, down);
      const bool by_code = s.has_ansi_key && flags != 0;
      return key_event(s.code, down, flags | own_flags(s.code), by_code ? std::u16string() : s.text);
    };
    for (const auto& s : strokes) {
      if (!s.media) flags |= flag_of(s.code);
      events.push_back(key(s, true));
    }
    for (auto it = strokes.rbegin(); it != strokes.rend(); ++it) {
      if (!it->media) flags &= ~flag_of(it->code);
      events.push_back(key(*it, false));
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
    check_allowed();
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
        events.push_back(key_event(s.code, true, own_flags(s.code), {}));
        events.push_back(key_event(s.code, false, own_flags(s.code), {}));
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
  bool held(MouseButton b) const { return held_[index(b)] != 0; }
  int press_state(MouseButton b) const { return std::max(held_[index(b)], 1); }

  static CGMouseButton quartz_button(MouseButton b) {
    return b == MouseButton::left ? kCGMouseButtonLeft : b == MouseButton::right ? kCGMouseButtonRight
                                                                                 : kCGMouseButtonCenter;
  }

  // Wheel `wheel` (1 vertical, 2 horizontal) turned `lines`, as events of at
  // most MAX_LINES_PER_EVENT lines each.
  void turn_wheel(std::uint32_t wheel, std::int64_t lines) {
    check_allowed();
    std::vector<Event> events;
    for (const std::int32_t step : wheel_steps(lines)) {
      events.push_back(made(CGEventCreateScrollWheelEvent2(source_.get(), kCGScrollEventUnitLine, wheel,
                                                           wheel == 1 ? step : 0, wheel == 2 ? step : 0, 0)));
    }
    post(events);
  }

  // The system is asked again at the first input, after a pause and while
  // refused, so that a grant withdrawn while running is noticed (with a
  // warning record) and a new one takes effect at once.
  void check_allowed() {
    const double now = CFAbsoluteTimeGetCurrent();
    const double since = now - last_input_;
    const bool fresh = !asked_ || !(since >= 0 && since <= RECHECK_AFTER_SECONDS);
    last_input_ = now;
    if (allowed_ && !fresh) return;
    asked_ = true;
    const Permission p = permission(false);
    const bool was_allowed = allowed_;
    allowed_ = p == Permission::allowed;
    if (allowed_) return;
    const std::string why = refusal(p);
    if (was_allowed && warn_) warn_(why);
    throw std::runtime_error(why);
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

  std::function<void(std::string_view)> warn_;
  Source source_;  // null is allowed: events then take the default source
  PointerCarry carry_;
  // The click state of each held button's press; 0 when not held.
  std::array<int, 3> held_{};
  ClickCounter clicks_;
  // What the system said last; until asked, what it said at start-up.
  bool allowed_ = permission_at_start() == Permission::allowed;
  bool asked_ = false;
  double last_input_ = 0;
};

}  // namespace

std::unique_ptr<InputSynthesizer> make_native_synthesizer(const InputServices& services) {
  permission_at_start();
  return std::make_unique<QuartzSynthesizer>(services.warn);
}

std::string native_notice() {
  const Permission p = permission_at_start();
  if (p == Permission::allowed) return {};
  if (p == Permission::stale) return refusal(p) + "; until then its input is refused";
  return std::string("macOS has not allowed this program to control the computer, so its input is refused until "
                     "it is allowed in ") +
         WHERE_TO_ALLOW;
}

}  // namespace kb::platform
