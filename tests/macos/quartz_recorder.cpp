// The recorder's side of the declarations: objects are plain structs tagged
// with their kind, and each posted event is written out as one line:
//   mouse events   "<type> (x,y) button=<n>" then " click=<n>" and
//                  " delta=(dx,dy)" when set
//   key events     "keydown|keyup code=0x.. flags=<names>" then " text=U+....|U+...."
//   scroll events  "scroll line|pixel wheels=<count> <w1>,<w2>,<w3>"
//   AppKit's system-defined events
//                  "systemdefined subtype=<n> data1=0x........ data2=<n> flags=0x... (x,y)"
// followed by " suppressing" when the event's source holds back local input
// after a post (its suppression interval is not 0), and " tap=<n>" when not
// posted at the HID event tap.
//
// The Objective-C side knows the two classes the backend uses: NSEvent (its
// doubleClickInterval, otherEventWithType:... and an event's CGEvent) and
// NSAutoreleasePool. Objects handed out autoreleased belong to the innermost
// pool, which frees them when it drains; one made with no pool fails.
#include "tests/macos/quartz_declarations.h"
#include "tests/macos/quartz_event_text.h"
#include "tests/macos/quartz_objects.h"
#include "tests/macos/quartz_recorder.h"

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

namespace {

using namespace kb::test::quartz;

Desktop g_desktop;
double g_clock = 1000;
std::vector<std::string> g_posted;
std::vector<std::string> g_trust_checks;
std::vector<std::string> g_warnings;
// Each object made and not yet released: how many hold it, and how to free it.
struct Held {
  int count;
  void (*free)(const void*);
};
std::map<const void*, Held> g_live;
std::vector<objc_object*> g_pools;  // innermost last
objc_class g_ns_event{"NSEvent"};
objc_class g_ns_pool{"NSAutoreleasePool"};
std::map<std::string, std::unique_ptr<objc_selector>> g_selectors;

const __CFString prompt_key{"AXTrustedCheckOptionPrompt"};
const __CFBoolean true_value{true};

template <class T>
T* track(T* object) {
  g_live.emplace(object, Held{1, [](const void* p) { delete static_cast<const T*>(p); }});
  return object;
}

void release(const void* object) {
  const auto it = g_live.find(object);
  if (it == g_live.end()) throw std::logic_error("CFRelease of an object not made, or released twice");
  if (--it->second.count > 0) return;
  const auto free_it = it->second.free;
  g_live.erase(it);
  free_it(object);
}

// Hands `object` to the innermost pool.
template <class T>
T* autoreleased(T* object) {
  if (g_pools.empty()) throw std::logic_error("an object autoreleased with no pool in place");
  g_pools.back()->owned.push_back(track(object));
  return object;
}

__CGEvent* event_of(CGEventRef e) {
  if (g_live.count(e) == 0) throw std::logic_error("an event used after its release, or never made");
  return e;
}


}  // namespace

namespace kb::test::quartz {

void reset(const Desktop& desktop) {
  g_desktop = desktop;
  g_posted.clear();
  g_trust_checks.clear();
  g_warnings.clear();
  // Far on from whatever came before, so that nothing counts as soon after.
  g_clock += 1000;
}

void set_trusted(bool trusted) { g_desktop.trusted = trusted; }
void set_post_access(bool allowed) { g_desktop.post_access = allowed; }
void advance_clock(double seconds) { g_clock += seconds; }
const std::vector<std::string>& warnings() { return g_warnings; }

std::string signed_argument(std::int64_t v) { return std::to_string(v); }
std::string unsigned_argument(std::uint64_t v) { return std::to_string(v); }
std::string real_argument(double v) { return number(v); }
std::string point_argument(CGPoint v) {
  char text[64];
  std::snprintf(text, sizeof text, "(%g,%g)", v.x, v.y);
  return text;
}
std::string object_argument(const void* v) { return v == nullptr ? "nil" : "object"; }

MessageAnswer answer_message(id receiver, SEL selector, const std::vector<std::string>& arguments) {
  const std::string& name = selector->name;
  const void* self = receiver;
  auto expect = [&](bool ok) {
    if (!ok) throw std::logic_error("a message the recorder does not answer: " + name);
  };
  if (self == &g_ns_event) {
    if (name == "doubleClickInterval") return {.number = g_desktop.double_click_interval};
    expect(name == "otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:" &&
           arguments.size() == 9);
    return {.object = autoreleased(new objc_object{objc_object::event, arguments, {}, true})};
  }
  if (self == &g_ns_pool) {
    expect(name == "alloc");
    return {.object = track(new objc_object{objc_object::pool, {}, {}, false})};
  }
  expect(receiver != nullptr && g_live.count(receiver) == 1);
  if (receiver->kind == objc_object::pool) {
    if (name == "init") {
      expect(!receiver->initialized);
      receiver->initialized = true;
      g_pools.push_back(receiver);
      return {.object = receiver};
    }
    expect(name == "drain" && !g_pools.empty() && g_pools.back() == receiver);
    g_pools.pop_back();
    for (const void* object : receiver->owned) release(object);
    release(receiver);
    return {};
  }
  expect(name == "CGEvent");
  auto* e = new __CGEvent;
  e->kind = __CGEvent::system;
  e->made_with = receiver->made_with;
  return {.event = autoreleased(e)};
}

const std::vector<std::string>& posted() { return g_posted; }

std::string posted_text() {
  std::string out;
  for (const auto& line : g_posted) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

const std::vector<std::string>& trust_checks() { return g_trust_checks; }
int live_objects() { return static_cast<int>(g_live.size()); }
double pointer_x() { return g_desktop.pointer_x; }
double pointer_y() { return g_desktop.pointer_y; }

}  // namespace kb::test::quartz

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFBooleanRef kCFBooleanTrue = &true_value;
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{};
const CFStringRef kAXTrustedCheckOptionPrompt = &prompt_key;

void CFRelease(CFTypeRef cf) {
  if (cf == nullptr) throw std::logic_error("CFRelease of NULL");
  release(cf);
}

CFTypeRef CFRetain(CFTypeRef cf) {
  if (cf == nullptr) throw std::logic_error("CFRetain of NULL");
  const auto it = g_live.find(cf);
  if (it == g_live.end()) throw std::logic_error("CFRetain of an object not made, or released");
  ++it->second.count;
  return cf;
}

CFAbsoluteTime CFAbsoluteTimeGetCurrent(void) { return g_clock; }

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex numValues,
                                   const CFDictionaryKeyCallBacks*, const CFDictionaryValueCallBacks*) {
  auto* d = new __CFDictionary;
  for (CFIndex i = 0; i < numValues; ++i) d->entries.emplace_back(keys[i], values[i]);
  return track(d);
}

CGError CGGetActiveDisplayList(std::uint32_t maxDisplays, CGDirectDisplayID* activeDisplays,
                               std::uint32_t* displayCount) {
  const auto n = static_cast<std::uint32_t>(g_desktop.displays.size());
  *displayCount = n < maxDisplays ? n : maxDisplays;
  for (std::uint32_t i = 0; i < *displayCount; ++i) activeDisplays[i] = 100 + i;
  return kCGErrorSuccess;
}

CGRect CGDisplayBounds(CGDirectDisplayID display) {
  const Rect& r = g_desktop.displays.at(display - 100);
  return {{r.x, r.y}, {r.width, r.height}};
}

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID) {
  return track(new __CGEventSource{stateID, false, 0.25});
}

void CGEventSourceSetLocalEventsSuppressionInterval(CGEventSourceRef source, CFTimeInterval seconds) {
  if (g_live.count(source) == 0) throw std::logic_error("an event source used after its release, or never made");
  source->suppression_set = true;
  source->suppression = seconds;
}

CGEventRef CGEventCreate(CGEventSourceRef) {
  auto* e = new __CGEvent;
  e->location = {g_desktop.pointer_x, g_desktop.pointer_y};
  return track(e);
}

CGPoint CGEventGetLocation(CGEventRef event) { return event_of(event)->location; }

CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType mouseType, CGPoint mouseCursorPosition,
                                   CGMouseButton mouseButton) {
  auto* e = new __CGEvent;
  e->kind = __CGEvent::mouse;
  e->source = source;
  e->type = mouseType;
  e->location = mouseCursorPosition;
  e->button = mouseButton;
  return track(e);
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown) {
  auto* e = new __CGEvent;
  e->kind = __CGEvent::key;
  e->source = source;
  e->type = keyDown ? kCGEventKeyDown : kCGEventKeyUp;
  e->code = virtualKey;
  e->down = keyDown;
  return track(e);
}

CGEventRef CGEventCreateScrollWheelEvent2(CGEventSourceRef source, CGScrollEventUnit units, std::uint32_t wheelCount,
                                          std::int32_t wheel1, std::int32_t wheel2, std::int32_t wheel3) {
  auto* e = new __CGEvent;
  e->kind = __CGEvent::scroll;
  e->source = source;
  e->type = kCGEventScrollWheel;
  e->units = units;
  e->wheels = wheelCount;
  e->wheel[0] = wheel1, e->wheel[1] = wheel2, e->wheel[2] = wheel3;
  return track(e);
}

void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, std::int64_t value) {
  event_of(event)->fields[field] = value;
}

void CGEventSetFlags(CGEventRef event, CGEventFlags flags) {
  event_of(event)->flags = flags;
  event->flags_set = true;
}

void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount stringLength, const UniChar* unicodeString) {
  // The system keeps at most 20 units of the string.
  if (stringLength > 20) throw std::logic_error("a key event's string longer than the system keeps");
  event_of(event)->text.assign(reinterpret_cast<const char16_t*>(unicodeString), stringLength);
}

void CGEventPost(CGEventTapLocation tap, CGEventRef event) {
  const __CGEvent& e = *event_of(event);
  std::string line = describe(e);
  if (e.source != nullptr && e.source->suppression != 0) line += " suppressing";
  if (tap != kCGHIDEventTap) line += " tap=" + std::to_string(tap);
  g_posted.push_back(line);
  if (e.type == kCGEventMouseMoved || e.type == kCGEventLeftMouseDragged || e.type == kCGEventRightMouseDragged ||
      e.type == kCGEventOtherMouseDragged) {
    g_desktop.pointer_x = e.location.x;
    g_desktop.pointer_y = e.location.y;
  }
}

Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options) {
  bool prompt = false;
  if (options != nullptr) {
    if (g_live.count(options) == 0) throw std::logic_error("options dictionary not made, or released");
    for (const auto& [key, value] : options->entries) {
      if (key == kAXTrustedCheckOptionPrompt && value == kCFBooleanTrue) prompt = true;
    }
  }
  g_trust_checks.push_back(prompt ? "prompt" : "no prompt");
  return g_desktop.trusted ? 1 : 0;
}

bool CGPreflightPostEventAccess(void) {
  g_trust_checks.push_back("post access");
  return g_desktop.post_access;
}

Class objc_getClass(const char* name) {
  if (!g_desktop.appkit) return nullptr;
  const std::string n = name;
  if (n == g_ns_event.name) return &g_ns_event;
  if (n == g_ns_pool.name) return &g_ns_pool;
  throw std::logic_error("a class the recorder does not know: " + n);
}

SEL sel_registerName(const char* str) {
  auto& slot = g_selectors[str];
  if (!slot) slot = std::make_unique<objc_selector>(objc_selector{str});
  return slot.get();
}

}  // extern "C"

namespace kb::test::quartz {
platform::InputServices recording_services() {
  return {.warn = [](std::string_view text) { g_warnings.emplace_back(text); }};
}
}  // namespace kb::test::quartz
