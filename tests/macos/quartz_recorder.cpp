// The recorder's side of the declarations: objects are plain structs tagged
// with their kind, and each posted event is written out as one line:
//   mouse events   "<type> (x,y) button=<n>" then " click=<n>" and
//                  " delta=(dx,dy)" when set
//   key events     "keydown|keyup code=0x.. flags=<names>" then " text=U+....|U+...."
//   scroll events  "scroll line|pixel wheels=<count> <w1>,<w2>,<w3>"
#include "tests/macos/quartz_declarations.h"
#include "tests/macos/quartz_recorder.h"

#include <cstdio>
#include <map>
#include <stdexcept>

struct __CGEvent {
  enum Kind { probe, mouse, key, scroll } kind = probe;
  CGEventType type = kCGEventNull;
  CGPoint location{};
  CGMouseButton button = kCGMouseButtonLeft;
  std::map<CGEventField, std::int64_t> fields;
  CGKeyCode code = 0;
  bool down = false;
  bool flags_set = false;
  CGEventFlags flags = 0;
  std::u16string text;
  CGScrollEventUnit units = kCGScrollEventUnitLine;
  std::uint32_t wheels = 0;
  std::int32_t wheel[3] = {};
};
struct __CGEventSource {
  CGEventSourceStateID state;
};
struct __CFDictionary {
  std::vector<std::pair<const void*, const void*>> entries;
};
struct __CFString {
  const char* text;
};
struct __CFBoolean {
  bool value;
};
struct __CFAllocator {};
struct CFDictionaryKeyCallBacks {};
struct CFDictionaryValueCallBacks {};

namespace {

using namespace kb::test::quartz;

Desktop g_desktop;
std::vector<std::string> g_posted;
std::vector<std::string> g_trust_checks;
// Each object made and not yet released, with how to free it.
std::map<const void*, void (*)(const void*)> g_live;

const __CFString prompt_key{"AXTrustedCheckOptionPrompt"};
const __CFBoolean true_value{true};

template <class T>
T* track(T* object) {
  g_live.emplace(object, [](const void* p) { delete static_cast<const T*>(p); });
  return object;
}

__CGEvent* event_of(CGEventRef e) {
  if (g_live.count(e) == 0) throw std::logic_error("an event used after its release, or never made");
  return e;
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

std::string type_name(CGEventType t) {
  switch (t) {
    case kCGEventLeftMouseDown: return "leftdown";
    case kCGEventLeftMouseUp: return "leftup";
    case kCGEventRightMouseDown: return "rightdown";
    case kCGEventRightMouseUp: return "rightup";
    case kCGEventOtherMouseDown: return "otherdown";
    case kCGEventOtherMouseUp: return "otherup";
    case kCGEventMouseMoved: return "moved";
    case kCGEventLeftMouseDragged: return "leftdragged";
    case kCGEventRightMouseDragged: return "rightdragged";
    case kCGEventOtherMouseDragged: return "otherdragged";
    default: return "type" + std::to_string(t);
  }
}

std::string flag_names(CGEventFlags f) {
  std::string out;
  const std::pair<CGEventFlags, const char*> names[] = {{kCGEventFlagMaskShift, "shift"},
                                                        {kCGEventFlagMaskControl, "control"},
                                                        {kCGEventFlagMaskAlternate, "option"},
                                                        {kCGEventFlagMaskCommand, "command"},
                                                        {kCGEventFlagMaskAlphaShift, "capslock"},
                                                        {kCGEventFlagMaskSecondaryFn, "fn"}};
  for (const auto& [mask, name] : names) {
    if ((f & mask) == 0) continue;
    if (!out.empty()) out += '+';
    out += name;
    f &= ~mask;
  }
  if (f != 0) {
    if (!out.empty()) out += '+';
    out += std::to_string(f);
  }
  return out.empty() ? "none" : out;
}

std::string describe(const __CGEvent& e) {
  char hex[16];
  switch (e.kind) {
    case __CGEvent::mouse: {
      std::string s = type_name(e.type) + " (" + number(e.location.x) + "," + number(e.location.y) +
                      ") button=" + std::to_string(e.button);
      if (auto it = e.fields.find(kCGMouseEventClickState); it != e.fields.end()) {
        s += " click=" + std::to_string(it->second);
      }
      auto dx = e.fields.find(kCGMouseEventDeltaX), dy = e.fields.find(kCGMouseEventDeltaY);
      if (dx != e.fields.end() || dy != e.fields.end()) {
        s += " delta=(" + std::to_string(dx == e.fields.end() ? 0 : dx->second) + "," +
             std::to_string(dy == e.fields.end() ? 0 : dy->second) + ")";
      }
      return s;
    }
    case __CGEvent::key: {
      std::snprintf(hex, sizeof hex, "0x%02X", e.code);
      std::string s = std::string(e.down ? "keydown" : "keyup") + " code=" + hex +
                      " flags=" + (e.flags_set ? flag_names(e.flags) : "unset");
      if (!e.text.empty()) {
        s += " text=";
        for (std::size_t i = 0; i < e.text.size(); ++i) {
          std::snprintf(hex, sizeof hex, "%sU+%04X", i ? "|" : "", static_cast<unsigned>(e.text[i]));
          s += hex;
        }
      }
      return s;
    }
    case __CGEvent::scroll:
      return std::string("scroll ") + (e.units == kCGScrollEventUnitLine ? "line" : "pixel") +
             " wheels=" + std::to_string(e.wheels) + " " + std::to_string(e.wheel[0]) + "," +
             std::to_string(e.wheel[1]) + "," + std::to_string(e.wheel[2]);
    case __CGEvent::probe: break;
  }
  return "probe";
}

}  // namespace

namespace kb::test::quartz {

void reset(const Desktop& desktop) {
  g_desktop = desktop;
  g_posted.clear();
  g_trust_checks.clear();
}

void set_trusted(bool trusted) { g_desktop.trusted = trusted; }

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
  const auto it = g_live.find(cf);
  if (it == g_live.end()) throw std::logic_error("CFRelease of an object not made, or released twice");
  const auto free_it = it->second;
  g_live.erase(it);
  free_it(cf);
}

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

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID) { return track(new __CGEventSource{stateID}); }

CGEventRef CGEventCreate(CGEventSourceRef) {
  auto* e = new __CGEvent;
  e->location = {g_desktop.pointer_x, g_desktop.pointer_y};
  return track(e);
}

CGPoint CGEventGetLocation(CGEventRef event) { return event_of(event)->location; }

CGEventRef CGEventCreateMouseEvent(CGEventSourceRef, CGEventType mouseType, CGPoint mouseCursorPosition,
                                   CGMouseButton mouseButton) {
  auto* e = new __CGEvent;
  e->kind = __CGEvent::mouse;
  e->type = mouseType;
  e->location = mouseCursorPosition;
  e->button = mouseButton;
  return track(e);
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef, CGKeyCode virtualKey, bool keyDown) {
  auto* e = new __CGEvent;
  e->kind = __CGEvent::key;
  e->type = keyDown ? kCGEventKeyDown : kCGEventKeyUp;
  e->code = virtualKey;
  e->down = keyDown;
  return track(e);
}

CGEventRef CGEventCreateScrollWheelEvent2(CGEventSourceRef, CGScrollEventUnit units, std::uint32_t wheelCount,
                                          std::int32_t wheel1, std::int32_t wheel2, std::int32_t wheel3) {
  auto* e = new __CGEvent;
  e->kind = __CGEvent::scroll;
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

}  // extern "C"
