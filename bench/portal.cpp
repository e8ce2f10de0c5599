#include "bench/portal.h"

#include "platform/wayland/portal/remote_desktop.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kb::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t SHIFT_KEYSYM = 0xffe1;
// The keys that mark the ends of the bridge's runs, each its own: the round
// trips' keys (shift) reach the portal after their replies, and must not be
// taken for these.
constexpr std::int32_t CTRL_KEYSYM = 0xffe3, ALT_KEYSYM = 0xffe9;
constexpr const char* REMOTE_DESKTOP = "org.freedesktop.portal.RemoteDesktop";

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

Latency summarize(std::vector<double> us) {
  Latency l;
  l.samples = us.size();
  if (us.empty()) return l;
  std::sort(us.begin(), us.end());
  l.p50_us = us[us.size() / 2];
  l.p99_us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  return l;
}

// Watches every call to the RemoteDesktop portal on the session bus (a bus
// monitor: it sees the calls, it cannot make any), counting by sender the
// motions and the key releases.
class PortalCalls {
 public:
  PortalCalls() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr) throw std::runtime_error("the portal scenario needs DBUS_SESSION_BUS_ADDRESS");
    int r = sd_bus_new(&bus_);
    if (r >= 0) r = sd_bus_set_monitor(bus_, 1);
    if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
    if (r >= 0) r = sd_bus_set_address(bus_, address);
    if (r >= 0) r = sd_bus_start(bus_);
    sd_bus_message* m = nullptr;
    if (r >= 0) {
      r = sd_bus_message_new_method_call(bus_, &m, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
    }
    const std::string rule = std::string("type='method_call',interface='") + REMOTE_DESKTOP + "'";
    if (r >= 0) r = sd_bus_message_append(m, "asu", 1, rule.c_str(), 0u);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (r >= 0) r = sd_bus_call(bus_, m, 5'000'000, &error, nullptr);
    sd_bus_message_unref(m);
    sd_bus_error_free(&error);
    if (r < 0) throw std::runtime_error(std::string("cannot watch the session bus: ") + std::strerror(-r));
    thread_ = std::thread([this] { watch(); });
  }

  ~PortalCalls() {
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }

  std::size_t motions(const std::string& sender) {
    std::lock_guard g(m_);
    return motions_[sender];
  }
  // Releases of `keysym` by `sender`.
  std::size_t releases(const std::string& sender, std::int32_t keysym) {
    std::lock_guard g(m_);
    return releases_[{sender, keysym}];
  }
  // The sender of the first key release seen after `count` releases in all,
  // or empty text when none came within `timeout`.
  std::string sender_of_release_after(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    if (!changed_.wait_for(lock, timeout, [&] { return release_senders_.size() > count; })) return {};
    return release_senders_[count];
  }
  std::size_t releases_in_all() {
    std::lock_guard g(m_);
    return release_senders_.size();
  }
  // Waits until `sender` has released `keysym` more often than `count`; the
  // time the last was seen.
  Clock::time_point wait_for_release(const std::string& sender, std::int32_t keysym, std::size_t count) {
    std::unique_lock lock(m_);
    if (!changed_.wait_for(lock, 60s, [&] { return releases_[{sender, keysym}] > count; })) {
      throw std::runtime_error("the bridge's key did not reach the portal");
    }
    return last_release_[{sender, keysym}];
  }

 private:
  void watch() {
    while (!stop_) {
      sd_bus_message* m = nullptr;
      const int r = sd_bus_process(bus_, &m);
      if (r < 0) return;
      if (m != nullptr) {
        take(m);
        sd_bus_message_unref(m);
        continue;
      }
      if (r == 0) sd_bus_wait(bus_, 50'000);
    }
  }

  void take(sd_bus_message* m) {
    const auto at = Clock::now();
    const char* member = sd_bus_message_get_member(m);
    const char* sender = sd_bus_message_get_sender(m);
    if (member == nullptr || sender == nullptr) return;
    if (std::strcmp(member, "NotifyPointerMotion") == 0) {
      std::lock_guard g(m_);
      ++motions_[sender];
    } else if (std::strcmp(member, "NotifyKeyboardKeysym") == 0) {
      std::int32_t keysym = 0;
      std::uint32_t state = 1;
      if (sd_bus_message_skip(m, "oa{sv}") < 0 || sd_bus_message_read(m, "iu", &keysym, &state) < 0) return;
      if (state != 0) return;
      {
        std::lock_guard g(m_);
        ++releases_[{sender, keysym}];
        release_senders_.push_back(sender);
        last_release_[{sender, keysym}] = at;
      }
      changed_.notify_all();
    }
  }

  sd_bus* bus_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::condition_variable changed_;
  std::map<std::string, std::size_t> motions_;
  std::map<std::pair<std::string, std::int32_t>, std::size_t> releases_;
  std::vector<std::string> release_senders_;
  std::map<std::pair<std::string, std::int32_t>, Clock::time_point> last_release_;
};

// Motions sent without waiting for `duration`, a few hundred between looks
// at the replies, then a key that waits for every reply still due.
Rate direct_moves(platform::portal::RemoteDesktop& desktop, std::chrono::milliseconds duration) {
  std::size_t sent = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < duration) {
    for (int i = 0; i < 256; ++i, ++sent) desktop.pointer_motion(3, -2);
    desktop.process();
  }
  desktop.keyboard_keysym(SHIFT_KEYSYM, true);
  desktop.keyboard_keysym(SHIFT_KEYSYM, false);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {static_cast<double>(sent) / seconds, sent, 0};
}

Latency direct_key(platform::portal::RemoteDesktop& desktop, int samples) {
  std::vector<double> us;
  for (int i = 0; i < samples + 10; ++i) {
    const auto t = Clock::now();
    desktop.keyboard_keysym(SHIFT_KEYSYM, true);
    desktop.keyboard_keysym(SHIFT_KEYSYM, false);
    if (i >= 10) us.push_back(micros(Clock::now() - t));
  }
  return summarize(std::move(us));
}

struct BridgeMoves {
  Rate rate;
  double calls_per_s = 0;
};

BridgeMoves bridge_moves(const Target& target, PortalCalls& calls, const std::string& sender,
                         std::chrono::milliseconds duration) {
  Sender s(target);
  const std::string move(MOUSE_MOVE);
  const std::string key = key_press("ctrl");
  const std::size_t motions = calls.motions(sender);
  const std::size_t releases = calls.releases(sender, CTRL_KEYSYM);
  std::size_t sent = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < duration) {
    for (int i = 0; i < 64; ++i, ++sent) s.send(move);
  }
  s.send(key);  // sent to the portal once every move before it is answered
  const auto end = calls.wait_for_release(sender, CTRL_KEYSYM, releases);
  const double seconds = std::chrono::duration<double>(end - start).count();
  BridgeMoves out;
  out.rate = {static_cast<double>(sent) / seconds, sent, 0};
  out.calls_per_s = static_cast<double>(calls.motions(sender) - motions) / seconds;
  return out;
}

Latency bridge_key_delivered(const Target& target, PortalCalls& calls, const std::string& sender, int samples) {
  Sender s(target);
  const std::string key = key_press("alt");
  std::vector<double> us;
  for (int i = 0; i < samples + 10; ++i) {
    const std::size_t before = calls.releases(sender, ALT_KEYSYM);
    const auto t = Clock::now();
    s.send(key);
    const auto seen = calls.wait_for_release(sender, ALT_KEYSYM, before);
    if (i >= 10) us.push_back(micros(seen - t));
  }
  return summarize(std::move(us));
}

}  // namespace

PortalFigures measure_portal(const Target& bridge, std::chrono::milliseconds duration, int key_samples, int runs) {
  PortalCalls calls;
  // The bridge's connection on the bus: the sender of the release its key
  // press makes.
  // Until its session runs, the bridge answers that it waits, and sends
  // nothing.
  std::string sender;
  {
    Sender s(bridge);
    for (int i = 0; i < 60 && sender.empty(); ++i) {
      const std::size_t before = calls.releases_in_all();
      s.send(key_press("shift"));
      sender = calls.sender_of_release_after(before, 1s);
    }
    if (sender.empty()) throw std::runtime_error("no key of the bridge reached the portal");
  }
  // No restore token: a desktop that starts sessions without asking.
  platform::portal::RemoteDesktop desktop{platform::portal::RestoreTokenFile({}, nullptr, nullptr)};
  if (!desktop.wait_started(30'000)) throw std::runtime_error("the portal gave the direct client no session");
  desktop.keyboard_keysym(SHIFT_KEYSYM, true);  // the first events of a new device may be lost: warm up
  desktop.keyboard_keysym(SHIFT_KEYSYM, false);

  PortalFigures f;
  const auto better = [](const Latency& a, const Latency& b) { return b.samples == 0 || a.p50_us < b.p50_us; };
  for (int run = 0; run < runs; ++run) {
    // In turn, so that a busy moment of the machine falls on both alike.
    const Rate d = direct_moves(desktop, duration);
    if (d.per_second > f.direct_moves.per_second) f.direct_moves = d;
    const BridgeMoves b = bridge_moves(bridge, calls, sender, duration);
    if (b.rate.per_second > f.bridge_moves.per_second) {
      f.bridge_moves = b.rate;
      f.bridge_motion_calls_per_s = b.calls_per_s;
    }
    const Latency dk = direct_key(desktop, key_samples);
    if (better(dk, f.direct_key)) f.direct_key = dk;
    const Latency br = round_trip(bridge, key_press("shift"), KEY_INPUT_REPLY, key_samples, 10);
    if (better(br, f.bridge_key_reply)) f.bridge_key_reply = br;
    const Latency bd = bridge_key_delivered(bridge, calls, sender, key_samples);
    if (better(bd, f.bridge_key_delivered)) f.bridge_key_delivered = bd;
  }
  return f;
}

}  // namespace kb::bench
