#include "platform/os/interrupts.h"
#include "platform/os/signals.h"
#include "platform/windows/win32.h"

#include <boost/asio/post.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kb::platform::os {

struct StopSignals::Impl {};

namespace {

// The console's control events arrive on a thread of their own.
struct Listener {
  Listener(boost::asio::io_context& l, std::function<void()> f) : loop(l), on_stop(std::move(f)) {}
  boost::asio::io_context& loop;
  std::function<void()> on_stop;
};

// The console's control handlers take no context: what they reach is this
// one object.
struct ConsoleControl {
  std::mutex mutex;
  std::condition_variable gone;
  std::shared_ptr<Listener> active;  // under mutex
  std::function<void()> on_interrupt;  // set once, before its handler
};
ConsoleControl g_console_control;

// Windows gives a closing console about 5 s before it ends the process.
constexpr auto CLOSE_GRACE = std::chrono::seconds(4);

BOOL WINAPI on_console_event(DWORD event) {
  std::unique_lock lock(g_console_control.mutex);
  if (!g_console_control.active) return FALSE;  // the system's default: end the process
  boost::asio::post(g_console_control.active->loop, [weak = std::weak_ptr(g_console_control.active)] {
    if (auto listener = weak.lock()) listener->on_stop();
  });
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // Console closed, logoff or shutdown: the process ends as soon as this
  // returns, so let the program finish first.
  g_console_control.gone.wait_for(lock, CLOSE_GRACE, [] { return !g_console_control.active; });
  return TRUE;
}

}  // namespace

StopSignals::StopSignals(boost::asio::io_context& loop, std::function<void()> on_stop) {
  auto listener = std::make_shared<Listener>(loop, std::move(on_stop));
  {
    std::lock_guard lock(g_console_control.mutex);
    g_console_control.active = listener;
  }
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopSignals::~StopSignals() {
  SetConsoleCtrlHandler(on_console_event, FALSE);
  {
    std::lock_guard lock(g_console_control.mutex);
    g_console_control.active.reset();
  }
  g_console_control.gone.notify_all();
}

}  // namespace kb::platform::os

namespace kb::platform::os {
namespace {

BOOL WINAPI on_interrupt_event(DWORD) {
  g_console_control.on_interrupt();
  return TRUE;
}

}  // namespace

bool watch_interrupts(std::function<void()> on_interrupt) {
  if (g_console_control.on_interrupt) return false;
  g_console_control.on_interrupt = std::move(on_interrupt);
  return SetConsoleCtrlHandler(on_interrupt_event, TRUE) != 0;
}

}  // namespace kb::platform::os

namespace kb::platform::os {

void hold_stop_signals(bool) {}

}  // namespace kb::platform::os
