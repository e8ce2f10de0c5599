#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <string>

namespace kb::platform::x11 {

// One thread's connection to the X server named by $DISPLAY, for input
// synthesis. X errors on it become exceptions of the request batch that caused
// them, and a server that goes away makes calls fail; neither ends the
// process. A display that could not be opened, or was lost, is opened again
// by the next call that needs it, at most once a second. Other connections in
// the process keep the error handlers they had.
class Connection {
 public:
  // Opens the display and checks for the XTEST extension. A failure is
  // remembered and reported by display(), never thrown here.
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The display, or throws std::runtime_error saying why there is none.
  Display* display();
  bool alive() const { return dpy_ != nullptr && !lost_; }
  // Counts the displays opened: state kept for one display (a keyboard map)
  // is stale once this changes.
  unsigned generation() const { return generation_; }

  // Who reads the events the server sends this connection (the keyboard
  // map's notifications). Events arriving while there is none are dropped.
  using EventSink = std::function<void(XEvent&)>;
  void set_event_sink(EventSink sink) { sink_ = std::move(sink); }
  // Hands every event that has arrived to the sink, without waiting for
  // more. flush() and end_batch() do this, so that events never pile up in
  // Xlib's queue between requests.
  void drain();

  // Sends what is buffered; throws when the connection is lost.
  void flush();
  // A checked batch of requests: end_batch() waits until the server has
  // handled every request sent, then throws the first X error raised by a
  // request of the batch, or the loss of the connection.
  void begin_batch();
  void end_batch();
  // Throws when the connection is lost.
  void check_alive() const;

  // Called by the process-wide X error handlers.
  void record_error(const XErrorEvent& e);
  void record_lost();

 private:
  [[noreturn]] void throw_lost() const;
  // Opens $DISPLAY with XTEST, or says why it cannot.
  Display* open(std::string& why);
  void reopen_if_due();
  void forget_display();

  Display* dpy_ = nullptr;
  unsigned generation_ = 0;
  std::chrono::steady_clock::time_point last_attempt_{};
  std::string name_;
  std::string unavailable_;  // why there is no display
  bool lost_ = false;
  unsigned long batch_start_ = 0;  // errors of earlier requests belong to no batch
  bool has_error_ = false;
  XErrorEvent error_{};
  EventSink sink_;
};

}  // namespace kb::platform::x11
