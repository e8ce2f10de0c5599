// How execute_power_action hands the power commands to the launcher on the
// systems this machine cannot run them on.
#include "platform/windows_command_line.h"
#include "service/power_actions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kb {
namespace {

using platform::Os;

// What each known action runs is checked where it runs: through a PATH of fake
// commands on Linux (integration_power), through a recording launcher below
// for the systems this machine cannot run.
TEST(PowerCommands, NoCommandForAnUnknownAction) {
  for (const Os os : {Os::windows, Os::macos, Os::linux}) {
    for (const std::string other : {"", "hibernate", "Shutdown", "lock "}) {
      EXPECT_TRUE(power_commands(other, os).empty()) << other;
    }
  }
}

// Records what it is asked to run; programs named in `missing` cannot start.
class RecordingLauncher final : public platform::ProcessLauncher {
 public:
  int run(const std::vector<std::string>& argv, bool discard_output) override {
    calls.push_back((discard_output ? "run-discard " : "run ") + join(argv));
    if (missing.count(argv.at(0))) throw platform::LaunchError(argv[0] + ": No such file or directory");
    return 1;
  }
  int run_command_line(const std::vector<std::string>& argv) override {
    calls.push_back("interpreter " + join(argv));
    return 1;
  }
  static std::string join(const std::vector<std::string>& argv) {
    std::string s;
    for (const auto& a : argv) s += (s.empty() ? "" : "|") + a;
    return s;
  }
  std::vector<std::string> calls;
  std::set<std::string> missing;
};

TEST(ExecutePowerAction, WindowsRunsEveryActionThroughTheCommandInterpreter) {
  RecordingLauncher launcher;
  Services services{nullptr, &launcher, Os::windows};
  for (const std::string action : {"shutdown", "restart", "lock"}) execute_power_action(action, services);
  EXPECT_EQ(launcher.calls, (std::vector<std::string>{"interpreter shutdown|/s|/t|5", "interpreter shutdown|/r|/t|5",
                                                      "interpreter rundll32.exe|user32.dll,LockWorkStation"}));
  // What cmd.exe receives for them: nothing the interpreter would reinterpret.
  EXPECT_EQ(platform::windows::command_interpreter_arguments(power_commands("restart", Os::windows).front()),
            R"(/d /s /c "shutdown /r /t 5")");
  EXPECT_EQ(platform::windows::command_interpreter_arguments(power_commands("lock", Os::windows).front()),
            R"(/d /s /c "rundll32.exe user32.dll,LockWorkStation")");
}

TEST(ExecutePowerAction, MacosStartsTheProgramDirectlyAndFailsWhenItCannotStart) {
  RecordingLauncher launcher;
  Services services{nullptr, &launcher, Os::macos};
  execute_power_action("lock", services);
  execute_power_action("shutdown", services);
  EXPECT_EQ(launcher.calls, (std::vector<std::string>{
                                "run pmset|displaysleepnow",
                                R"(run osascript|-e|tell app "System Events" to shut down)"}));
  launcher.missing = {"osascript", "pmset"};
  for (const std::string action : {"shutdown", "restart", "lock"}) {
    EXPECT_THROW(execute_power_action(action, services), platform::LaunchError) << action;
  }
}

TEST(ExecutePowerAction, UnknownActionRunsNothing) {
  RecordingLauncher launcher;
  Services services{nullptr, &launcher, Os::linux};
  EXPECT_THROW(execute_power_action("hibernate", services), std::invalid_argument);
  EXPECT_TRUE(launcher.calls.empty());
}

}  // namespace
}  // namespace kb
