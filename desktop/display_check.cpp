/*
 * Checks, before Qt starts, whether an X display can be reached on Unix systems other than
 * Apple's. It reads the platform and display variables, then tries a real X connection; on other
 * systems it always returns an empty text.
 */
#include "desktop/display_check.h"

#include <cstdlib>

#if defined(__unix__) && !defined(__APPLE__)
#include <X11/Xlib.h>
#endif

namespace kb::desktop {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::string display_problem() {
#if defined(__unix__) && !defined(__APPLE__)
  const std::string platform = env("QT_QPA_PLATFORM");
  // Another platform plugin was asked for: it reports for itself.
  if (!platform.empty() && platform.rfind("xcb", 0) != 0) return {};
  const std::string display = env("DISPLAY");
  if (display.empty()) {
    if (platform.empty() && !env("WAYLAND_DISPLAY").empty()) return {};
    return "no display (DISPLAY is not set)";
  }
  // A real connection is opened to prove the display can be reached, then closed at once.
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return "cannot connect to display " + display;
  XCloseDisplay(dpy);
#endif
  return {};
}

}  // namespace kb::desktop
