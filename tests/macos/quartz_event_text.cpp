#include "tests/macos/quartz_event_text.h"

#include <cstdio>

namespace kb::test::quartz {

namespace {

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
                                                        {kCGEventFlagMaskSecondaryFn, "fn"},
                                                        {kCGEventFlagMaskNumericPad, "numpad"}};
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

}  // namespace

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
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
    case __CGEvent::system: {
      // otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:
      const auto& a = e.made_with;
      std::string s = "systemdefined type=";
      s += a.at(0);
      s += " subtype=";
      s += a.at(6);
      std::snprintf(hex, sizeof hex, "0x%08llX", std::stoull(a.at(7)));
      s += " data1=";
      s += hex;
      s += " data2=";
      s += a.at(8);
      std::snprintf(hex, sizeof hex, "0x%llX", std::stoull(a.at(2)));
      s += " flags=";
      s += hex;
      s += ' ';
      s += a.at(1);
      return s;
    }
    case __CGEvent::probe: break;
  }
  return "probe";
}

}  // namespace kb::test::quartz
