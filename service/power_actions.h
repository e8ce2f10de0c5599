#pragma once

#include "platform/os/current_os.h"
#include "service/replies.h"
#include "service/services.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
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

// Writes "Power action requested: {action}", runs the system's command for it
// and waits for it. Touches nothing but the launcher and the log, so it may
// run away from the loop. Throws std::invalid_argument for an unknown action
// and platform::LaunchError when a command that must start cannot.
void execute_power_action(const std::string& action, Services& services);

// The "POWER" message in two halves around the command, which runs
// elsewhere: the "action" value when it names a power action (a JSON
// string), otherwise the ERROR reply is sent and nothing is returned; and the
// reply once the command has run.
std::optional<boost::json::value> power_request(const boost::json::object& msg, Replies& replies);
void send_power_response(const boost::json::value& action, Replies& replies);

}  // namespace kb
