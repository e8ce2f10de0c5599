#pragma once

// A client of the desktop's RemoteDesktop portal (org.freedesktop.portal.
// RemoteDesktop on the session bus) that keeps one input session: it asks for
// it at construction, which makes the desktop show its consent dialog, and asks
// again after the desktop closed it. Nothing here waits for the user: the
// portal's answers are taken up at the next call.

#include "platform/wayland/portal/restore_token.h"

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

namespace kb::platform::portal {

inline constexpr const char* PORTAL_SERVICE = "org.freedesktop.portal.Desktop";
inline constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
inline constexpr const char* REMOTE_DESKTOP = "org.freedesktop.portal.RemoteDesktop";

inline constexpr std::uint32_t DEVICE_KEYBOARD = 1, DEVICE_POINTER = 2;

// What the portal on the session bus offers: the device types it can give and
// its interface version; nullopt when there is no bus or no such portal. The
// description says why it does not fit.
struct PortalOffer {
  std::uint32_t devices = 0;
  std::uint32_t version = 0;
};
std::optional<PortalOffer> probe_portal(std::string& why);

class RemoteDesktop {
 public:
  // `token` keeps the restore token of a portal that can remember the user's
  // consent (version 2 and later).
  explicit RemoteDesktop(RestoreTokenFile token);
  ~RemoteDesktop();
  RemoteDesktop(const RemoteDesktop&) = delete;
  RemoteDesktop& operator=(const RemoteDesktop&) = delete;

  // Sent without waiting for the reply; a failure shows in a later call.
  void pointer_motion(double dx, double dy);
  // Each waits for the portal's replies, and throws when it failed (after
  // asking for a new session).
  void pointer_button(std::int32_t evdev_code, bool pressed);
  enum class Axis : std::uint32_t { vertical = 0, horizontal = 1 };
  // Positive steps are downward (vertical) or rightward (horizontal).
  void pointer_axis_discrete(std::int32_t steps, Axis axis = Axis::vertical);
  void pointer_axis(double dx, double dy);          // a continuous scroll
  void keyboard_keysym(std::uint32_t keysym, bool pressed);

  // Throws unless the session is running with the device (DEVICE_*): with
  // "waiting for the desktop to allow remote input" while the consent dialog
  // is open, and asks for a new session after the desktop closed the last one.
  void require(std::uint32_t device);

  // Waits until the session runs or fails, for at most `timeout_ms`: for
  // benchmarks and tests, never on the event loop.
  bool wait_started(int timeout_ms);

  // For a driver that runs this object on a thread of its own and decides
  // what require() would elsewhere (platform/wayland/portal/queued_desktop.h).
  enum class Phase { creating, selecting, consenting, started, closed, refused, failed };
  Phase phase() const { return phase_; }
  std::uint32_t devices() const { return devices_; }
  const std::string& why() const { return why_; }
  // Asks for a new session, as require() does after a failure, without
  // throwing.
  void renew_now();
  // Takes up what the bus has brought (replies, signals) without waiting.
  void process() { pump(); }
  // Waits until the bus has something to take up or `wake_fd` is readable,
  // then takes up what the bus brought.
  void wait_for_bus(int wake_fd);

 private:

  void open_session();
  using Handler = void (RemoteDesktop::*)(std::uint32_t code, sd_bus_message* results);
  void request(const char* method, Handler on_response);
  void advance(int timeout_ms);
  sd_bus_message* notify_message(const char* method, const char* types, va_list args);
  void notify_unwaited(const char* method, const char* types, ...);
  void notify_waited(const char* method, const char* types, ...);
  static int on_notify_reply(sd_bus_message* m, void* userdata, sd_bus_error* error);
  void on_created(std::uint32_t code, sd_bus_message* results);
  void on_selected(std::uint32_t code, sd_bus_message* results);
  void on_started(std::uint32_t code, sd_bus_message* results);
  void fail(Phase phase, std::string why);
  [[noreturn]] void renew(std::string why);
  void pump();

  static int on_response_signal(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int on_closed_signal(sd_bus_message* m, void* userdata, sd_bus_error* error);

  sd_bus* bus_ = nullptr;
  RestoreTokenFile token_;
  std::uint32_t version_ = 0;
  std::uint32_t devices_ = 0;
  std::uint64_t generation_ = 0;  // sessions asked for so far
  unsigned token_counter_ = 0;
  unsigned replies_due_ = 0;  // to moves sent without waiting
  Phase phase_ = Phase::failed;
  std::string why_;            // for closed, refused and failed
  std::string session_;        // the session's object path
  struct Pending;
  std::vector<Pending*> pending_;  // requests asked for; freed outside of dispatch
  sd_bus_slot* closed_slot_ = nullptr;
};

}  // namespace kb::platform::portal
