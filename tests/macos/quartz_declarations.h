#pragma once

// The part of Core Foundation, Core Graphics (Quartz event services, Quartz
// display services) and the Accessibility API that the macOS input backend
// calls, declared from the system's reference documentation so that the
// backend compiles on Linux and runs against quartz_recorder.cpp. Types and
// constants have the documented sizes and values; the enumerations are
// declared as the SDK declares them for C++ (an enum with a fixed type).

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

extern "C" {

// Core Foundation base types.
typedef const void* CFTypeRef;
typedef double CFTimeInterval;
typedef CFTimeInterval CFAbsoluteTime;
typedef long CFIndex;
typedef unsigned char Boolean;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFBoolean* CFBooleanRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef std::uint16_t UniChar;
typedef unsigned long UniCharCount;
struct CFDictionaryKeyCallBacks;
struct CFDictionaryValueCallBacks;

extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFBooleanRef kCFBooleanTrue;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

void CFRelease(CFTypeRef cf);
CFTypeRef CFRetain(CFTypeRef cf);
CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys, const void** values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks);

// Core Graphics geometry.
typedef double CGFloat;
struct CGPoint {
  CGFloat x;
  CGFloat y;
};
struct CGSize {
  CGFloat width;
  CGFloat height;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};

// Quartz display services.
typedef std::uint32_t CGDirectDisplayID;
enum CGError : std::int32_t { kCGErrorSuccess = 0, kCGErrorFailure = 1000 };
CGError CGGetActiveDisplayList(std::uint32_t maxDisplays, CGDirectDisplayID* activeDisplays,
                               std::uint32_t* displayCount);
CGRect CGDisplayBounds(CGDirectDisplayID display);

// Quartz event services.
typedef struct __CGEvent* CGEventRef;
typedef struct __CGEventSource* CGEventSourceRef;
typedef std::uint16_t CGKeyCode;

enum CGEventType : std::uint32_t {
  kCGEventNull = 0,
  kCGEventLeftMouseDown = 1,
  kCGEventLeftMouseUp = 2,
  kCGEventRightMouseDown = 3,
  kCGEventRightMouseUp = 4,
  kCGEventMouseMoved = 5,
  kCGEventLeftMouseDragged = 6,
  kCGEventRightMouseDragged = 7,
  kCGEventKeyDown = 10,
  kCGEventKeyUp = 11,
  kCGEventFlagsChanged = 12,
  kCGEventScrollWheel = 22,
  kCGEventOtherMouseDown = 25,
  kCGEventOtherMouseUp = 26,
  kCGEventOtherMouseDragged = 27,
};

enum CGMouseButton : std::uint32_t { kCGMouseButtonLeft = 0, kCGMouseButtonRight = 1, kCGMouseButtonCenter = 2 };

enum CGEventTapLocation : std::uint32_t { kCGHIDEventTap = 0, kCGSessionEventTap = 1, kCGAnnotatedSessionEventTap = 2 };

enum CGEventField : std::uint32_t {
  kCGMouseEventNumber = 0,
  kCGMouseEventClickState = 1,
  kCGMouseEventPressure = 2,
  kCGMouseEventButtonNumber = 3,
  kCGMouseEventDeltaX = 4,
  kCGMouseEventDeltaY = 5,
};

typedef std::uint64_t CGEventFlags;
enum : CGEventFlags {
  kCGEventFlagMaskAlphaShift = 0x00010000,
  kCGEventFlagMaskShift = 0x00020000,
  kCGEventFlagMaskControl = 0x00040000,
  kCGEventFlagMaskAlternate = 0x00080000,
  kCGEventFlagMaskCommand = 0x00100000,
  kCGEventFlagMaskHelp = 0x00400000,
  kCGEventFlagMaskSecondaryFn = 0x00800000,
  kCGEventFlagMaskNumericPad = 0x00200000,
  kCGEventFlagMaskNonCoalesced = 0x00000100,
};

enum CGScrollEventUnit : std::uint32_t { kCGScrollEventUnitPixel = 0, kCGScrollEventUnitLine = 1 };

enum CGEventSourceStateID : std::int32_t {
  kCGEventSourceStatePrivate = -1,
  kCGEventSourceStateCombinedSessionState = 0,
  kCGEventSourceStateHIDSystemState = 1,
};

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID);
void CGEventSourceSetLocalEventsSuppressionInterval(CGEventSourceRef source, CFTimeInterval seconds);
bool CGPreflightPostEventAccess(void);
CGEventRef CGEventCreate(CGEventSourceRef source);
CGPoint CGEventGetLocation(CGEventRef event);
CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType mouseType, CGPoint mouseCursorPosition,
                                   CGMouseButton mouseButton);
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown);
CGEventRef CGEventCreateScrollWheelEvent2(CGEventSourceRef source, CGScrollEventUnit units, std::uint32_t wheelCount,
                                          std::int32_t wheel1, std::int32_t wheel2, std::int32_t wheel3);
void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, std::int64_t value);
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount stringLength, const UniChar* unicodeString);
void CGEventPost(CGEventTapLocation tap, CGEventRef event);

// Accessibility (HIServices).
extern const CFStringRef kAXTrustedCheckOptionPrompt;
Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options);

// The Objective-C runtime (objc/runtime.h, objc/message.h): AppKit's classes
// reached from C++.
typedef struct objc_object* id;
typedef struct objc_class* Class;
typedef struct objc_selector* SEL;
Class objc_getClass(const char* name);
SEL sel_registerName(const char* str);

}  // extern "C"

// objc_msgSend is called through a cast to the function type of each message
// it sends, `((R (*)(id, SEL, A...))objc_msgSend)(receiver, selector, a...)`,
// as the runtime's documentation shows. Here it is an object that converts to
// any such type: each message is written out and answered by the recorder.
namespace kb::test::quartz {
struct MessageAnswer {
  id object = nullptr;
  CGEventRef event = nullptr;
  double number = 0;
};
MessageAnswer answer_message(id receiver, SEL selector, const std::vector<std::string>& arguments);
std::string signed_argument(std::int64_t v);
std::string unsigned_argument(std::uint64_t v);
std::string real_argument(double v);
std::string point_argument(CGPoint v);
std::string object_argument(const void* v);

template <class T>
std::string message_argument(T v) {
  if constexpr (std::is_same_v<T, CGPoint>) {
    return point_argument(v);
  } else if constexpr (std::is_pointer_v<T>) {
    return object_argument(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    return real_argument(v);
  } else if constexpr (std::is_signed_v<T>) {
    return signed_argument(v);
  } else {
    return unsigned_argument(v);
  }
}

template <class R, class... A>
R record_message(id receiver, SEL selector, A... arguments) {
  std::vector<std::string> texts;
  (texts.push_back(message_argument(arguments)), ...);
  const MessageAnswer answer = answer_message(receiver, selector, texts);
  if constexpr (std::is_same_v<R, id>) {
    return answer.object;
  } else if constexpr (std::is_same_v<R, CGEventRef>) {
    return answer.event;
  } else if constexpr (std::is_same_v<R, double>) {
    return answer.number;
  } else {
    static_assert(std::is_void_v<R>, "a message whose answer the recorder does not make");
  }
}

struct MessageSender {
  template <class R, class... A>
  using Function = R (*)(id, SEL, A...);
  template <class R, class... A>
  operator Function<R, A...>() const {
    return &record_message<R, A...>;
  }
};
}  // namespace kb::test::quartz

inline constexpr kb::test::quartz::MessageSender objc_msgSend{};
