#include "tests/support/x11_window.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <functional>
#include <stdexcept>
#include <thread>

namespace kb::test {

X11Window::X11Window(const std::string& display) {
  dpy_ = XOpenDisplay(display.c_str());
  if (dpy_ == nullptr) throw std::runtime_error("cannot open test display " + display);
  const int screen = DefaultScreen(dpy_);
  window_ = XCreateSimpleWindow(dpy_, RootWindow(dpy_, screen), 0, 0, DisplayWidth(dpy_, screen),
                                DisplayHeight(dpy_, screen), 0, BlackPixel(dpy_, screen), WhitePixel(dpy_, screen));
  XSelectInput(dpy_, window_, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
  XMapWindow(dpy_, window_);
  XEvent ev;
  do XWindowEvent(dpy_, window_, StructureNotifyMask, &ev);
  while (ev.type != MapNotify);
  // No window manager here: give the window the focus ourselves.
  XSetInputFocus(dpy_, window_, RevertToPointerRoot, CurrentTime);
  XSync(dpy_, False);
}

X11Window::~X11Window() {
  if (dpy_ != nullptr) XCloseDisplay(dpy_);
}

std::pair<int, int> X11Window::pointer() const {
  Window root, child;
  int x = 0, y = 0, wx, wy;
  unsigned mask;
  XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &x, &y, &wx, &wy, &mask);
  return {x, y};
}

unsigned X11Window::buttons() const {
  Window root, child;
  int x, y, wx, wy;
  unsigned mask = 0;
  XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &x, &y, &wx, &wy, &mask);
  return ((mask & Button1Mask) ? 1u : 0u) | ((mask & Button2Mask) ? 2u : 0u) | ((mask & Button3Mask) ? 4u : 0u);
}

void X11Window::watch_motion() {
  XSelectInput(dpy_, window_,
               KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                   StructureNotifyMask);
  XSync(dpy_, False);
}

void X11Window::warp(int x, int y) {
  XWarpPointer(dpy_, None, DefaultRootWindow(dpy_), 0, 0, 0, 0, x, y);
  XSync(dpy_, False);
}

void X11Window::pump(const std::function<bool()>& enough, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    XSync(dpy_, False);
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == KeyPress || ev.type == KeyRelease) {
        received_.push_back({ev.type, ev.xkey.keycode, ev.xkey.state});
      } else if (ev.type == ButtonPress || ev.type == ButtonRelease) {
        received_.push_back({ev.type, ev.xbutton.button, ev.xbutton.state});
      } else if (ev.type == MotionNotify) {
        received_.push_back({ev.type, 0, ev.xmotion.state});
      }
    }
    if (enough() || std::chrono::steady_clock::now() >= end) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<unsigned long> X11Window::keysyms(bool presses_only) const {
  XkbDescPtr xkb = XkbGetMap(dpy_, XkbAllClientInfoMask, XkbUseCoreKbd);
  std::vector<unsigned long> out;
  for (const auto& e : received_) {
    if (e.type != KeyPress && (presses_only || e.type != KeyRelease)) continue;
    unsigned mods = 0;
    KeySym keysym = NoSymbol;
    XkbTranslateKeyCode(xkb, static_cast<KeyCode>(e.detail), e.state, &mods, &keysym);
    out.push_back(keysym);
  }
  XkbFreeKeyboard(xkb, XkbAllComponentsMask, True);
  return out;
}

std::vector<std::string> X11Window::events(std::size_t count, std::chrono::milliseconds timeout) {
  pump([&] { return received_.size() >= count; }, timeout);
  const auto keys = keysyms(false);
  std::vector<std::string> out;
  std::size_t k = 0;
  for (const auto& e : received_) {
    if (e.type == ButtonPress || e.type == ButtonRelease) {
      out.push_back((e.type == ButtonPress ? "press " : "release ") + std::to_string(e.detail));
    } else if (e.type == MotionNotify) {
      out.push_back((e.state & Button1Mask) ? "drag 1" : "move");
    } else {
      const char* name = XKeysymToString(keys[k++]);
      out.push_back((e.type == KeyPress ? "down " : "up ") + std::string(name ? name : "NoSymbol"));
    }
  }
  return out;
}

std::string X11Window::typed(std::size_t characters, std::chrono::milliseconds timeout) {
  std::u32string text;
  pump(
      [&] {
        text.clear();
        for (KeySym keysym : keysyms(true)) {
          if (keysym == XK_Shift_L || keysym == XK_ISO_Level3_Shift) continue;
          text += keysym == XK_Return ? U'\n' : static_cast<char32_t>(xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym)));
        }
        return text.size() >= characters;
      },
      timeout);
  std::string utf8;
  for (char32_t c : text) {
    if (c == 0) utf8 += "<?>";  // a key that types no character
    else if (c < 0x80) utf8 += static_cast<char>(c);
    else if (c < 0x800) utf8 += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    else if (c < 0x10000)
      utf8 += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
               static_cast<char>(0x80 | (c & 0x3F))};
    else
      utf8 += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
               static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
  }
  return utf8;
}

std::vector<unsigned long> X11Window::keyboard_mapping() const {
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(dpy_, &min, &max);
  KeySym* map = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min), max - min + 1, &per);
  std::vector<unsigned long> out(map, map + (max - min + 1) * per);
  XFree(map);
  return out;
}

}  // namespace kb::test
