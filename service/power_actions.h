#pragma once

#include "platform/os/current_os.h"

#include <string>
#include <string_view>
#include <vector>

namespace kb {

using Command = std::vector<std::string>;

// "shutdown", "restart" and "lock".
bool is_power_action(std::string_view action);

// The commands for a power action on a platform, in the order they are tried.
// One command, except the Linux lock chain. Empty for an unknown action.
std::vector<Command> power_commands(const std::string& action, platform::Os os);

}  // namespace kb
