#pragma once

// The recorder's objects behind the declarations' opaque types: plain
// structs tagged with their kind.
#include "tests/macos/quartz_declarations.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct __CGEvent {
  enum Kind { probe, mouse, key, scroll, system } kind = probe;
  const __CGEventSource* source = nullptr;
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
  // A system-defined event: what its NSEvent was made with.
  std::vector<std::string> made_with;
};
struct __CGEventSource {
  CGEventSourceStateID state;
  bool suppression_set = false;
  double suppression = 0.25;
};
struct objc_class {
  const char* name;
};
struct objc_selector {
  std::string name;
};
// An NSEvent or an NSAutoreleasePool.
struct objc_object {
  enum Kind { event, pool } kind;
  std::vector<std::string> made_with;
  std::vector<const void*> owned;  // a pool's autoreleased objects
  bool initialized = false;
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
