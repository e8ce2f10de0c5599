#pragma once

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>

namespace kb::platform::os {

// While it lives, each request to end the console program (Ctrl+C, SIGTERM;
// on Windows also Ctrl+Break, closing the console window, logoff and system
// shutdown) calls `on_stop` on `loop`'s thread; requests that come before the
// loop runs wait for it. On Windows the system
// waits, for a closing console and the end of a session, until this object is
// destroyed, so whatever the program does between the call and then (its last
// log record) still happens.
class StopSignals {
 public:
  StopSignals(boost::asio::io_context& loop, std::function<void()> on_stop);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Holds the requests StopSignals handles back (POSIX: blocks SIGINT and
// SIGTERM in the calling thread, which threads started later inherit) until
// called again with false; one that came meanwhile is then delivered.
// Nothing to hold on Windows, where the console handler is installed at once.
void hold_stop_signals(bool hold);

}  // namespace kb::platform::os
