#pragma once

#include <string>

namespace kb {

// What both programs do first, once the process is prepared: remember how the
// program was invoked (for the resource lookup), open the log, and record
// which way input goes and where it cannot reach. False, with the reason on
// standard error, when the log file cannot be opened.
bool start_log_and_input(const std::string& invocation);

}  // namespace kb
