#pragma once

#include "platform/macos/quartz.h"

namespace kb::platform::macos {

// A message of the Objective-C runtime, sent as the function of its own type.
template <class R, class... A>
R send(const void* receiver, const char* selector, A... arguments) {
  using Message = R (*)(id, SEL, A...);
  return ((Message)objc_msgSend)(static_cast<id>(const_cast<void*>(receiver)), sel_registerName(selector),
                                 arguments...);
}

}  // namespace kb::platform::macos
