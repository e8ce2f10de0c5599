// Sending input events into the started session (the session's requests
// and answers are in remote_desktop.cpp).
#include "platform/wayland/portal/remote_desktop.h"

#include "platform/wayland/portal/portal_bus.h"

#include <chrono>
#include <cstring>

namespace kb::platform::portal {
namespace {

constexpr unsigned MAX_UNANSWERED = 64;  // calls sent without waiting, at most

}  // namespace

// The portal hands each call to a thread of its own, so calls sent without
// waiting may overtake one another on the way to the compositor. Moves add
// up in any order and go without waiting; every other event first waits for
// all replies still due, then for its own, so that it lands where the moves
// before it put the pointer and in order with the events around it.
sd_bus_message* RemoteDesktop::notify_message(const char* method, const char* types, va_list args) {
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &m, PORTAL_SERVICE, PORTAL_PATH, REMOTE_DESKTOP, method);
  if (r >= 0) r = sd_bus_message_append(m, "oa{sv}", session_.c_str(), 0);
  if (r >= 0) r = sd_bus_message_appendv(m, types, args);
  if (r < 0) {
    sd_bus_message_unref(m);
    renew(std::string("cannot reach the desktop's portal: ") + std::strerror(-r));
  }
  return m;
}

void RemoteDesktop::notify_unwaited(const char* method, const char* types, ...) {
  // A bounded number go unanswered: a portal slower than its caller would
  // otherwise gather a backlog that the next waited call times out behind.
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(CALL_TIMEOUT_US);
  while (replies_due_ >= MAX_UNANSWERED && phase_ == Phase::started) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    sd_bus_wait(bus_, static_cast<std::uint64_t>(left.count()));
    if (sd_bus_process(bus_, nullptr) < 0) break;
    pump();
  }
  va_list args;
  va_start(args, types);
  sd_bus_message* m = notify_message(method, types, args);
  va_end(args);
  // No time-out: a reply waiting unread while the server idles must not
  // count as a lost one.
  const int r = sd_bus_call_async(bus_, nullptr, m, &RemoteDesktop::on_notify_reply, this, UINT64_MAX);
  sd_bus_message_unref(m);
  if (r >= 0) ++replies_due_;
}

void RemoteDesktop::notify_waited(const char* method, const char* types, ...) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(CALL_TIMEOUT_US);
  while (replies_due_ > 0 && phase_ == Phase::started) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    sd_bus_wait(bus_, static_cast<std::uint64_t>(left.count()));
    if (sd_bus_process(bus_, nullptr) < 0) break;
  }
  pump();
  if (phase_ != Phase::started) renew(why_);
  va_list args;
  va_start(args, types);
  sd_bus_message* m = notify_message(method, types, args);
  va_end(args);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call(bus_, m, CALL_TIMEOUT_US, &error, nullptr);
  sd_bus_message_unref(m);
  if (r >= 0) return;
  const std::string text = bus_error_text(&error, r);
  sd_bus_error_free(&error);
  pump();  // a Closed signal that came first explains it best
  renew(phase_ == Phase::closed ? why_ : "the desktop's portal refused remote input: " + text);
}

int RemoteDesktop::on_notify_reply(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<RemoteDesktop*>(userdata);
  if (self.replies_due_ > 0) --self.replies_due_;
  const sd_bus_error* error = sd_bus_message_get_error(m);
  if (error != nullptr && self.phase_ == Phase::started) {
    self.fail(Phase::failed, "the desktop's portal refused remote input: " + bus_error_text(error, 0));
  }
  return 0;
}

void RemoteDesktop::pointer_motion(double dx, double dy) { notify_unwaited("NotifyPointerMotion", "dd", dx, dy); }

void RemoteDesktop::pointer_button(std::int32_t evdev_code, bool pressed) {
  notify_waited("NotifyPointerButton", "iu", evdev_code, std::uint32_t{pressed ? 1u : 0u});
}

void RemoteDesktop::pointer_axis_discrete(std::int32_t steps, Axis axis) {
  notify_waited("NotifyPointerAxisDiscrete", "ui", static_cast<std::uint32_t>(axis), steps);
}

void RemoteDesktop::pointer_axis(double dx, double dy) { notify_waited("NotifyPointerAxis", "dd", dx, dy); }

void RemoteDesktop::keyboard_keysym(std::uint32_t keysym, bool pressed) {
  notify_waited("NotifyKeyboardKeysym", "iu", static_cast<std::int32_t>(keysym), std::uint32_t{pressed ? 1u : 0u});
}

}  // namespace kb::platform::portal
