#include "platform/macos/accessibility_permission.h"

#include "platform/macos/quartz.h"

namespace kb::platform::macos {

namespace {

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

}  // namespace

Permission permission(bool prompt) {
  if (!trusted(prompt)) return Permission::not_listed;
  return CGPreflightPostEventAccess() ? Permission::allowed : Permission::stale;
}

std::string refusal(Permission p) {
  if (p == Permission::stale) {
    return std::string("macOS drops this program's input although it is listed in ") + WHERE_TO_ALLOW +
           ": remove it from that list and add it again";
  }
  return std::string("macOS does not let this program control the computer: allow it in ") + WHERE_TO_ALLOW;
}

Permission permission_at_start() {
  static const Permission p = permission(true);
  return p;
}

}  // namespace kb::platform::macos
