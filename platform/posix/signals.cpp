#include "platform/os/interrupts.h"
#include "platform/os/signals.h"

#include <boost/asio/signal_set.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <signal.h>
#include <thread>

namespace kb::platform::os {

struct StopSignals::Impl {
  Impl(boost::asio::io_context& loop, std::function<void()> f) : signals(loop, SIGINT, SIGTERM), on_stop(std::move(f)) {}

  void wait() {
    signals.async_wait([this](const boost::system::error_code& ec, int) {
      if (ec) return;
      wait();
      on_stop();
    });
  }

  boost::asio::signal_set signals;
  std::function<void()> on_stop;
};

StopSignals::StopSignals(boost::asio::io_context& loop, std::function<void()> on_stop)
    : impl_(std::make_unique<Impl>(loop, std::move(on_stop))) {
  impl_->wait();
}

StopSignals::~StopSignals() = default;

void hold_stop_signals(bool hold) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  ::pthread_sigmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

namespace {

// SIGINT and SIGTERM reach the watcher through a pipe, the one thing a signal
// handler may safely write to.
int g_interrupt_pipe[2] = {-1, -1};

void on_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto n = ::write(g_interrupt_pipe[1], &byte, 1);
}

// Close-on-exec from the start where the system can (macOS has no pipe2).
bool make_interrupt_pipe() {
#if defined(__APPLE__)
  if (::pipe(g_interrupt_pipe) != 0) return false;
  for (int fd : g_interrupt_pipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return true;
#else
  return ::pipe2(g_interrupt_pipe, O_CLOEXEC) == 0;
#endif
}

}  // namespace

bool watch_interrupts(std::function<void()> on_interrupt) {
  if (g_interrupt_pipe[0] >= 0 || !make_interrupt_pipe()) return false;
  ::fcntl(g_interrupt_pipe[1], F_SETFL, O_NONBLOCK);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &sa, nullptr) != 0 || ::sigaction(SIGTERM, &sa, nullptr) != 0) return false;
  std::thread([on_interrupt = std::move(on_interrupt)] {
    char byte;
    for (;;) {
      const auto n = ::read(g_interrupt_pipe[0], &byte, 1);
      if (n == 1) on_interrupt();
      else if (n == 0 || errno != EINTR) return;
    }
  }).detach();
  return true;
}

}  // namespace kb::platform::os
