#pragma once

#include <functional>

namespace kb::platform::os {

// For a program whose loop is not Asio's (the window): from now on, a request
// to end the program (Ctrl+C, SIGTERM; on Windows also Ctrl+Break and a closing
// console) calls `on_interrupt` on a thread of its own; it must only hand the
// work to its loop. Returns false when the requests cannot be watched.
bool watch_interrupts(std::function<void()> on_interrupt);

}  // namespace kb::platform::os
