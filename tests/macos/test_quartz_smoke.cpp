// On a Mac: the events the input backend makes, made by the real system and
// read back, never posted. What the recording tests take for granted of
// Quartz and AppKit (event types, flags kept as set, click states, the
// 20-unit string, the system-defined event of a media key) is checked here
// against the system itself.
#include <ApplicationServices/ApplicationServices.h>
#include <objc/message.h>
#include <objc/runtime.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace {

struct Release {
  void operator()(CFTypeRef object) const {
    if (object != nullptr) CFRelease(object);
  }
};
using Event = std::unique_ptr<std::remove_pointer_t<CGEventRef>, Release>;
using Source = std::unique_ptr<std::remove_pointer_t<CGEventSourceRef>, Release>;

Source hid_source() {
  Source source(CGEventSourceCreate(kCGEventSourceStateHIDSystemState));
  if (source) CGEventSourceSetLocalEventsSuppressionInterval(source.get(), 0.0);
  return source;
}

TEST(QuartzSmoke, AMoveKeepsItsPlaceAndDeltas) {
  const Source source = hid_source();
  ASSERT_TRUE(source);
  EXPECT_EQ(CGEventSourceGetLocalEventsSuppressionInterval(source.get()), 0.0);
  const Event e(CGEventCreateMouseEvent(source.get(), kCGEventMouseMoved, CGPointMake(10, 20), kCGMouseButtonLeft));
  ASSERT_TRUE(e);
  CGEventSetIntegerValueField(e.get(), kCGMouseEventDeltaX, 3);
  CGEventSetIntegerValueField(e.get(), kCGMouseEventDeltaY, -4);
  EXPECT_EQ(CGEventGetType(e.get()), kCGEventMouseMoved);
  EXPECT_EQ(CGEventGetLocation(e.get()).x, 10);
  EXPECT_EQ(CGEventGetLocation(e.get()).y, 20);
  EXPECT_EQ(CGEventGetIntegerValueField(e.get(), kCGMouseEventDeltaX), 3);
  EXPECT_EQ(CGEventGetIntegerValueField(e.get(), kCGMouseEventDeltaY), -4);
}

TEST(QuartzSmoke, ADoubleClickSaysWhichClickEachPressIs) {
  const Source source = hid_source();
  for (const auto& [type, state] : {std::pair{kCGEventLeftMouseDown, 1}, std::pair{kCGEventLeftMouseUp, 1},
                                   std::pair{kCGEventLeftMouseDown, 2}, std::pair{kCGEventLeftMouseUp, 2}}) {
    const Event e(CGEventCreateMouseEvent(source.get(), type, CGPointMake(5, 5), kCGMouseButtonLeft));
    ASSERT_TRUE(e);
    CGEventSetIntegerValueField(e.get(), kCGMouseEventClickState, state);
    EXPECT_EQ(CGEventGetType(e.get()), type);
    EXPECT_EQ(CGEventGetIntegerValueField(e.get(), kCGMouseEventClickState), state);
  }
}

TEST(QuartzSmoke, AChordKeepsTheFlagsSetOnIt) {
  const Source source = hid_source();
  const Event e(CGEventCreateKeyboardEvent(source.get(), 0x7B, true));  // the left arrow
  ASSERT_TRUE(e);
  const CGEventFlags flags = kCGEventFlagMaskControl | kCGEventFlagMaskNumericPad | kCGEventFlagMaskSecondaryFn;
  CGEventSetFlags(e.get(), flags);
  EXPECT_EQ(CGEventGetType(e.get()), kCGEventKeyDown);
  EXPECT_EQ(CGEventGetIntegerValueField(e.get(), kCGKeyboardEventKeycode), 0x7B);
  EXPECT_EQ(CGEventGetFlags(e.get()) & flags, flags);
}

TEST(QuartzSmoke, ALongTextTravelsTwentyUnitsAnEvent) {
  const Source source = hid_source();
  const Event e(CGEventCreateKeyboardEvent(source.get(), 0, true));
  ASSERT_TRUE(e);
  const std::u16string text(20, u'a');
  CGEventKeyboardSetUnicodeString(e.get(), text.size(), reinterpret_cast<const UniChar*>(text.data()));
  UniChar back[32] = {};
  UniCharCount length = 0;
  CGEventKeyboardGetUnicodeString(e.get(), 32, &length, back);
  EXPECT_EQ(length, 20u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(back), length), text);
}

// The media key's event as the backend makes it, through AppKit.
TEST(QuartzSmoke, AMediaKeyIsASystemDefinedEvent) {
  const Class ns_event = objc_getClass("NSEvent");
  ASSERT_NE(ns_event, nullptr) << "AppKit is not loaded";
  const Class pool_class = objc_getClass("NSAutoreleasePool");
  id pool = ((id(*)(id, SEL))objc_msgSend)(
      ((id(*)(id, SEL))objc_msgSend)(reinterpret_cast<id>(pool_class), sel_registerName("alloc")),
      sel_registerName("init"));
  const unsigned long down = 0xA;
  const id event = ((id(*)(id, SEL, unsigned long, CGPoint, unsigned long, double, long, id, short, long, long))
                        objc_msgSend)(
      reinterpret_cast<id>(ns_event),
      sel_registerName("otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:"),
      14, CGPointMake(0, 0), down << 8, 0.0, 0, nullptr, 8, static_cast<long>(down << 8) /* volume up: key type 0 */, -1);
  ASSERT_NE(event, nullptr);
  const CGEventRef cg = ((CGEventRef(*)(id, SEL))objc_msgSend)(event, sel_registerName("CGEvent"));
  ASSERT_NE(cg, nullptr);
  EXPECT_EQ(static_cast<int>(CGEventGetType(cg)), 14);
  const double interval = ((double (*)(id, SEL))objc_msgSend)(reinterpret_cast<id>(ns_event),
                                                              sel_registerName("doubleClickInterval"));
  EXPECT_GT(interval, 0.0);
  ((void (*)(id, SEL))objc_msgSend)(pool, sel_registerName("drain"));
}

}  // namespace
