#include "platform/os/process.h"

#include <csignal>

namespace kb::platform::os {

void prepare_process() { std::signal(SIGPIPE, SIG_IGN); }

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace kb::platform::os
