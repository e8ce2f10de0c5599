#pragma once

#include <memory>
#include <string>

namespace kb {

namespace platform {
class InputFactory;
}

// What both programs do first, once the process is prepared: open the log,
// choose the way input goes (its backends keep their state in the data folder
// and warn through the log) and record it and where it cannot reach. Returns
// the input factory the servers make their synthesizers with; null, with the
// reason on standard error, when the log file cannot be opened.
std::shared_ptr<const platform::InputFactory> start_log_and_input();

}  // namespace kb
