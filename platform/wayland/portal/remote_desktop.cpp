#include "platform/wayland/portal/remote_desktop.h"

#include "platform/wayland/portal/portal_bus.h"

#include <systemd/sd-bus.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstring>
#include <stdexcept>

namespace kb::platform::portal {
namespace {

constexpr const char* REQUEST = "org.freedesktop.portal.Request";
constexpr const char* SESSION = "org.freedesktop.portal.Session";
constexpr const char* WAITING = "waiting for the desktop to allow remote input";

}  // namespace

std::optional<PortalOffer> probe_portal(std::string& why) {
  sd_bus* bus = open_user_bus(why);
  if (bus == nullptr) return std::nullopt;
  PortalOffer offer;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_get_property_trivial(bus, PORTAL_SERVICE, PORTAL_PATH, REMOTE_DESKTOP, "AvailableDeviceTypes",
                                      &error, 'u', &offer.devices);
  if (r >= 0) r = sd_bus_get_property_trivial(bus, PORTAL_SERVICE, PORTAL_PATH, REMOTE_DESKTOP, "version", &error,
                                              'u', &offer.version);
  if (r < 0) why = "no RemoteDesktop portal: " + bus_error_text(&error, r);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  if (r < 0) return std::nullopt;
  if ((offer.devices & (DEVICE_KEYBOARD | DEVICE_POINTER)) != (DEVICE_KEYBOARD | DEVICE_POINTER)) {
    why = "the desktop's RemoteDesktop portal offers no pointer and keyboard";
    return std::nullopt;
  }
  return offer;
}

// One request to the portal, answered by a Response signal on its own path.
struct RemoteDesktop::Pending {
  RemoteDesktop* owner;
  std::uint64_t generation;
  Handler handler;
  sd_bus_slot* slot = nullptr;
};

RemoteDesktop::RemoteDesktop(RestoreTokenFile token) : token_(std::move(token)) {
  open_session();
  // The steps before the consent dialog are answered at once: take them now,
  // so that the dialog shows while the server starts.
  advance(5000);
}

RemoteDesktop::~RemoteDesktop() {
  for (Pending* p : pending_) {
    sd_bus_slot_unref(p->slot);
    delete p;
  }
  sd_bus_slot_unref(closed_slot_);
  if (bus_ == nullptr) return;
  if (!session_.empty() && phase_ != Phase::closed) {
    sd_bus_call_method_async(bus_, nullptr, PORTAL_SERVICE, session_.c_str(), SESSION, "Close", nullptr, nullptr,
                             "");
  }
  sd_bus_flush_close_unref(bus_);
}

void RemoteDesktop::open_session() {
  ++generation_;
  devices_ = 0;
  replies_due_ = 0;
  if (closed_slot_ != nullptr) closed_slot_ = sd_bus_slot_unref(closed_slot_);
  if (bus_ != nullptr && !session_.empty()) {
    // A session that failed but was not closed would linger.
    sd_bus_call_method_async(bus_, nullptr, PORTAL_SERVICE, session_.c_str(), SESSION, "Close", nullptr, nullptr,
                             "");
  }
  session_.clear();
  if (bus_ != nullptr && sd_bus_is_open(bus_) <= 0) bus_ = sd_bus_flush_close_unref(bus_);
  if (bus_ == nullptr) {
    std::string why;
    bus_ = open_user_bus(why);
    if (bus_ == nullptr) return fail(Phase::failed, "cannot reach the desktop's portal: " + why);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (const int r = sd_bus_get_property_trivial(bus_, PORTAL_SERVICE, PORTAL_PATH, REMOTE_DESKTOP, "version",
                                                  &error, 'u', &version_);
        r < 0) {
      const std::string text = bus_error_text(&error, r);
      sd_bus_error_free(&error);
      return fail(Phase::failed, "cannot reach the desktop's RemoteDesktop portal: " + text);
    }
  }
  phase_ = Phase::creating;
  request("CreateSession", &RemoteDesktop::on_created);
}

void RemoteDesktop::request(const char* method, Handler on_response) {
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(bus_, &unique) < 0 || unique == nullptr) {
    return fail(Phase::failed, "the session bus gave this program no name");
  }
  std::string sender = unique + 1;  // without the leading ':'
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  const std::string token = "kb" + std::to_string(getpid()) + "_" + std::to_string(++token_counter_);
  const std::string path = std::string(PORTAL_PATH) + "/request/" + sender + "/" + token;

  // Subscribed before the call, so that a quick Response is not missed.
  auto* pending = new Pending{this, generation_, on_response};
  pending_.push_back(pending);
  if (const int r = sd_bus_match_signal(bus_, &pending->slot, nullptr, path.c_str(), REQUEST, "Response",
                                        &RemoteDesktop::on_response_signal, pending);
      r < 0) {
    return fail(Phase::failed, std::string("cannot follow the portal's answer: ") + std::strerror(-r));
  }

  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &m, PORTAL_SERVICE, PORTAL_PATH, REMOTE_DESKTOP, method);
  const bool create = std::strcmp(method, "CreateSession") == 0;
  const bool select = std::strcmp(method, "SelectDevices") == 0;
  const bool start = std::strcmp(method, "Start") == 0;
  if (r >= 0 && !create) r = sd_bus_message_append(m, "o", session_.c_str());
  if (r >= 0 && start) r = sd_bus_message_append(m, "s", "");  // no parent window
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0) {
    add_option(m, "handle_token", token);
    if (create) add_option(m, "session_handle_token", "kb" + std::to_string(getpid()) + "_s" + std::to_string(generation_));
    if (select) {
      add_option(m, "types", DEVICE_KEYBOARD | DEVICE_POINTER);
      // Portals from version 2 on can remember the user's consent.
      if (version_ >= 2 && token_.enabled()) {
        add_option(m, "persist_mode", std::uint32_t{2});
        if (const std::string saved = token_.load(); !saved.empty()) add_option(m, "restore_token", saved);
      }
    }
    r = sd_bus_message_close_container(m);
  }
  // The portal answers at once with the request's path; the outcome comes
  // later as the Response signal.
  sd_bus_error error = SD_BUS_ERROR_NULL;
  if (r >= 0) r = sd_bus_call(bus_, m, CALL_TIMEOUT_US, &error, nullptr);
  sd_bus_message_unref(m);
  if (r < 0) fail(Phase::failed, "cannot ask the desktop's portal for remote input: " + bus_error_text(&error, r));
  sd_bus_error_free(&error);
}


int RemoteDesktop::on_response_signal(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* pending = static_cast<Pending*>(userdata);
  RemoteDesktop& self = *pending->owner;
  if (pending->generation != self.generation_ || pending->handler == nullptr) return 0;
  const Handler handler = pending->handler;
  pending->handler = nullptr;  // one answer per request
  std::uint32_t code = 2;
  if (sd_bus_message_read(m, "u", &code) < 0) code = 2;
  (self.*handler)(code, m);
  return 0;
}

int RemoteDesktop::on_closed_signal(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<RemoteDesktop*>(userdata);
  const char* path = sd_bus_message_get_path(m);
  if (path != nullptr && self.session_ == path) {
    self.session_.clear();
    self.fail(Phase::closed, "the desktop closed the remote input session");
  }
  return 0;
}

void RemoteDesktop::on_created(std::uint32_t code, sd_bus_message* m) {
  const Results results = read_results(m);
  const auto handle = results.texts.find("session_handle");
  if (code != 0 || handle == results.texts.end()) {
    return fail(Phase::failed, "the desktop's portal could not open a remote input session");
  }
  session_ = handle->second;
  sd_bus_match_signal(bus_, &closed_slot_, nullptr, session_.c_str(), SESSION, "Closed",
                      &RemoteDesktop::on_closed_signal, this);
  phase_ = Phase::selecting;
  request("SelectDevices", &RemoteDesktop::on_selected);
}

void RemoteDesktop::on_selected(std::uint32_t code, sd_bus_message*) {
  if (code != 0) return fail(Phase::failed, "the desktop's portal refused the pointer and keyboard");
  phase_ = Phase::consenting;
  request("Start", &RemoteDesktop::on_started);
}

void RemoteDesktop::on_started(std::uint32_t code, sd_bus_message* m) {
  if (code == 1) return fail(Phase::refused, "the desktop's user did not allow remote input (restart the server to be asked again)");
  if (code != 0) return fail(Phase::failed, "the desktop ended the request for remote input");
  const Results results = read_results(m);
  const auto devices = results.numbers.find("devices");
  devices_ = devices != results.numbers.end() ? devices->second : 0;
  if (const auto token = results.texts.find("restore_token"); token != results.texts.end() && version_ >= 2) {
    token_.save(token->second);
  }
  phase_ = Phase::started;
}

void RemoteDesktop::fail(Phase phase, std::string why) {
  phase_ = phase;
  why_ = std::move(why);
}

void RemoteDesktop::pump() {
  if (bus_ == nullptr) return;
  int r;
  while ((r = sd_bus_process(bus_, nullptr)) > 0) {
  }
  if (r < 0 && phase_ != Phase::closed) fail(Phase::failed, "lost the connection to the session bus");
  // Requests answered or overtaken are dropped here, outside of their callbacks.
  for (auto it = pending_.begin(); it != pending_.end();) {
    Pending* p = *it;
    if (p->handler == nullptr || p->generation != generation_) {
      sd_bus_slot_unref(p->slot);
      delete p;
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}

void RemoteDesktop::advance(int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  pump();
  while ((phase_ == Phase::creating || phase_ == Phase::selecting) && bus_ != nullptr) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    sd_bus_wait(bus_, static_cast<std::uint64_t>(left.count()));
    pump();
  }
}

bool RemoteDesktop::wait_started(int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  pump();
  while (phase_ == Phase::creating || phase_ == Phase::selecting || phase_ == Phase::consenting) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || bus_ == nullptr) break;
    sd_bus_wait(bus_, static_cast<std::uint64_t>(left.count()));
    pump();
  }
  return phase_ == Phase::started;
}

void RemoteDesktop::require(std::uint32_t device) {
  pump();
  switch (phase_) {
    case Phase::started:
      if ((devices_ & device) == 0) {
        throw std::runtime_error(std::string("the desktop did not allow remote ") +
                                 (device == DEVICE_POINTER ? "pointer" : "keyboard") + " input");
      }
      return;
    case Phase::creating:
    case Phase::selecting:
    case Phase::consenting: throw std::runtime_error(WAITING);
    case Phase::refused: throw std::runtime_error(why_);
    case Phase::closed:
    case Phase::failed: renew(why_);
  }
}

void RemoteDesktop::renew(std::string why) {
  // One new session per failure, not one per message: the calls that follow
  // wait for it.
  open_session();
  advance(1000);
  throw std::runtime_error(why + "; asked the desktop for a new one");
}

void RemoteDesktop::renew_now() {
  open_session();
  advance(1000);
}

void RemoteDesktop::wait_for_bus(int wake_fd) {
  pollfd fds[2] = {{wake_fd, POLLIN, 0}, {-1, 0, 0}};
  nfds_t count = 1;
  int timeout_ms = -1;
  if (bus_ != nullptr) {
    const int fd = sd_bus_get_fd(bus_);
    const int events = sd_bus_get_events(bus_);
    if (fd >= 0 && events >= 0) {
      fds[1] = {fd, static_cast<short>(events), 0};
      count = 2;
    }
    std::uint64_t until = 0;
    if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
      // An absolute CLOCK_MONOTONIC time in microseconds; 0 means now.
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const std::uint64_t now_us = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
      timeout_ms = until <= now_us ? 0 : static_cast<int>(std::min<std::uint64_t>((until - now_us + 999) / 1000, 60'000));
    }
  }
  ::poll(fds, count, timeout_ms);
  pump();
}

}  // namespace kb::platform::portal
