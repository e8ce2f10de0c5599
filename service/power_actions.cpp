#include "service/power_actions.h"

#include "service/json_text.h"
#include "service/logging.h"
#include "service/message_members.h"
#include "service/reply_writer.h"

#include <stdexcept>

namespace kb {
namespace json = boost::json;
using platform::Os;

std::vector<Command> power_commands(const std::string& action, Os os) {
  switch (os) {
    case Os::windows:
      if (action == "shutdown") return {{"shutdown", "/s", "/t", "5"}};
      if (action == "restart") return {{"shutdown", "/r", "/t", "5"}};
      if (action == "lock") return {{"rundll32.exe", "user32.dll,LockWorkStation"}};
      break;
    case Os::macos:
      if (action == "shutdown") return {{"osascript", "-e", "tell app \"System Events\" to shut down"}};
      if (action == "restart") return {{"osascript", "-e", "tell app \"System Events\" to restart"}};
      if (action == "lock") return {{"pmset", "displaysleepnow"}};
      break;
    case Os::linux:
      if (action == "shutdown") return {{"shutdown", "-h", "now"}};
      if (action == "restart") return {{"reboot"}};
      if (action == "lock") {
        return {{"xdg-screensaver", "lock"},
                {"gnome-screensaver-command", "-l"},
                {"dbus-send", "--type=method_call", "--dest=org.gnome.ScreenSaver", "/org/gnome/ScreenSaver",
                 "org.gnome.ScreenSaver.Lock"}};
      }
      break;
  }
  return {};
}

bool is_power_action(std::string_view action) {
  return action == "shutdown" || action == "restart" || action == "lock";
}

namespace {

void run_commands(const std::vector<Command>& commands, const std::string& action, Services& services) {
  if (services.os == Os::windows) {
    services.launcher->run_command_line(commands.front());
    return;
  }
  if (services.os == Os::linux && action == "lock") {
    // The first command that starts ends the chain, whatever its exit status;
    // one that cannot start is passed over.
    for (const auto& cmd : commands) {
      try {
        services.launcher->run(cmd, true);
        return;
      } catch (const platform::LaunchError&) {
      }
    }
    return;
  }
  // The exit status is not looked at; a command that cannot start fails the
  // action (LaunchError ends the connection).
  services.launcher->run(commands.front(), false);
}

std::vector<Command> commands_for(const std::string& action, Os os) {
  if (!is_power_action(action)) throw std::invalid_argument("Unknown power action: " + action);
  return power_commands(action, os);
}

}  // namespace

void execute_power_action(const std::string& action, Services& services) {
  const auto commands = commands_for(action, services.os);
  log::info("Power action requested: " + action);
  run_commands(commands, action, services);
}

std::optional<json::value> power_request(const json::object& msg, Replies& replies) {
  const auto* v = protocol::member(msg, "action");
  json::value action = v ? *v : json::value("");
  const std::string_view name = action.is_string() ? std::string_view(action.get_string()) : std::string_view();
  if (action.is_string() && is_power_action(name)) return action;
  const std::string message = "Unknown power action: " + protocol::value_text(action);
  replies.send(protocol::write_reply({{"type", "ERROR"}, {"message", std::string_view(message)}}));
  return std::nullopt;
}

void send_power_response(const json::value& action, Replies& replies) {
  replies.send(protocol::write_reply({{"type", "POWER_RESPONSE"}, {"status", "SUCCESS"}, {"action", action}}));
}

}  // namespace kb
