// The display probe on X11: DISPLAY is set and its server answers.
#include "platform/os/display.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace kb::platform::os {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::string display_problem() {
  const std::string platform = env("QT_QPA_PLATFORM");
  // Another platform plugin was asked for: it reports for itself.
  if (!platform.empty() && platform.rfind("xcb", 0) != 0) return {};
  const std::string display = env("DISPLAY");
  if (display.empty()) {
    if (platform.empty() && !env("WAYLAND_DISPLAY").empty()) return {};
    return "no display (DISPLAY is not set)";
  }
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return "cannot connect to display " + display;
  XCloseDisplay(dpy);
  return {};
}

}  // namespace kb::platform::os
