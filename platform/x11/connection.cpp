#include "platform/x11/connection.h"

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace kb::platform::x11 {
namespace {

// Xlib's error handlers are process-wide and take no context: what they reach
// is this one object. Ours serve the connections listed here and hand errors
// on every other display to the handlers they replaced.
struct ErrorHandlers {
  std::mutex mutex;
  std::vector<Connection*> connections;
  std::vector<Display*> displays;  // parallel to connections
  XErrorHandler previous_error = nullptr;
  XIOErrorHandler previous_io_error = nullptr;
};
ErrorHandlers g_error_handlers;

Connection* connection_of(Display* dpy) {
  std::lock_guard g(g_error_handlers.mutex);
  const auto it = std::find(g_error_handlers.displays.begin(), g_error_handlers.displays.end(), dpy);
  return it == g_error_handlers.displays.end() ? nullptr : g_error_handlers.connections[it - g_error_handlers.displays.begin()];
}

int on_error(Display* dpy, XErrorEvent* e) {
  if (Connection* c = connection_of(dpy)) {
    c->record_error(*e);
    return 0;
  }
  XErrorHandler previous;
  {
    std::lock_guard g(g_error_handlers.mutex);
    previous = g_error_handlers.previous_error;
  }
  return previous ? previous(dpy, e) : 0;
}

int on_io_error(Display* dpy) {
  if (Connection* c = connection_of(dpy)) {
    c->record_lost();
    return 0;  // Xlib then calls our exit handler, which lets the process live
  }
  XIOErrorHandler previous;
  {
    std::lock_guard g(g_error_handlers.mutex);
    previous = g_error_handlers.previous_io_error;
  }
  return previous ? previous(dpy) : 0;
}

void on_io_exit(Display*, void* connection) { static_cast<Connection*>(connection)->record_lost(); }

// Called with g_error_handlers.mutex held. Installs our handlers unless they are in place,
// remembering what they replace.
void install_handlers() {
  const XErrorHandler before = XSetErrorHandler(on_error);
  if (before != on_error) g_error_handlers.previous_error = before;
  const XIOErrorHandler io_before = XSetIOErrorHandler(on_io_error);
  if (io_before != on_io_error) g_error_handlers.previous_io_error = io_before;
}

}  // namespace

Connection::Connection() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    unavailable_ = "cannot reach the X display: DISPLAY is not set";
    return;
  }
  name_ = name;
  last_attempt_ = std::chrono::steady_clock::now();
  if (Display* dpy = open(unavailable_)) {
    dpy_ = dpy;
    ++generation_;
  }
}

Display* Connection::open(std::string& why) {
  Display* dpy = XOpenDisplay(name_.c_str());
  if (dpy == nullptr) {
    why = "cannot open the X display \"" + name_ + "\"";
    return nullptr;
  }
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(dpy);
    why = "the X display \"" + name_ + "\" has no XTEST extension";
    return nullptr;
  }
  XSetIOErrorExitHandler(dpy, on_io_exit, this);
  std::lock_guard g(g_error_handlers.mutex);
  install_handlers();
  g_error_handlers.connections.push_back(this);
  g_error_handlers.displays.push_back(dpy);
  return dpy;
}

void Connection::forget_display() {
  if (dpy_ == nullptr) return;
  // Still registered while closing, so that a server gone meanwhile is
  // noticed quietly here too.
  XCloseDisplay(dpy_);
  std::lock_guard g(g_error_handlers.mutex);
  const auto it = std::find(g_error_handlers.displays.begin(), g_error_handlers.displays.end(), dpy_);
  if (it != g_error_handlers.displays.end()) {
    g_error_handlers.connections.erase(g_error_handlers.connections.begin() + (it - g_error_handlers.displays.begin()));
    g_error_handlers.displays.erase(it);
  }
  dpy_ = nullptr;
}

Connection::~Connection() { forget_display(); }

void Connection::reopen_if_due() {
  if (name_.empty()) return;  // DISPLAY is not set: nothing to open
  const auto now = std::chrono::steady_clock::now();
  if (now - last_attempt_ < std::chrono::seconds(1)) return;
  last_attempt_ = now;
  std::string why;
  Display* dpy = open(why);
  if (dpy == nullptr) {
    // Still missing; a lost display keeps saying it was lost.
    if (dpy_ == nullptr) unavailable_ = why;
    return;
  }
  forget_display();
  dpy_ = dpy;
  lost_ = false;
  has_error_ = false;
  ++generation_;
}

Display* Connection::display() {
  if (dpy_ == nullptr || lost_) reopen_if_due();
  if (dpy_ == nullptr) throw std::runtime_error(unavailable_);
  check_alive();
  return dpy_;
}

void Connection::check_alive() const {
  if (lost_) throw_lost();
}

void Connection::throw_lost() const {
  throw std::runtime_error("the connection to the X display \"" + name_ + "\" was lost");
}

void Connection::drain() {
  if (dpy_ == nullptr || lost_) return;
  // QueuedAfterReading reads what the socket holds without blocking.
  while (!lost_ && XEventsQueued(dpy_, QueuedAfterReading) > 0) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    if (sink_) sink_(ev);
  }
}

void Connection::flush() {
  XFlush(display());
  check_alive();
  drain();
  check_alive();
}

void Connection::begin_batch() {
  batch_start_ = NextRequest(display());
  has_error_ = false;
}

void Connection::end_batch() {
  XSync(display(), False);
  check_alive();
  drain();
  check_alive();
  if (!has_error_) return;
  has_error_ = false;
  char text[256] = "";
  XGetErrorText(dpy_, error_.error_code, text, sizeof text);
  throw std::runtime_error("X error " + std::string(text) + " (request " + std::to_string(error_.request_code) +
                           "." + std::to_string(error_.minor_code) + ")");
}

void Connection::record_error(const XErrorEvent& e) {
  if (has_error_ || e.serial < batch_start_) return;
  has_error_ = true;
  error_ = e;
}

void Connection::record_lost() { lost_ = true; }

}  // namespace kb::platform::x11
