// Windows command lines built from argument lists.
#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

namespace kb::platform::windows {
namespace {

TEST(WindowsCommandLine, QuotesArgumentsTheWayTheRuntimeReadsThemBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"shutdown", "shutdown"},
      {"/s", "/s"},
      {"user32.dll,LockWorkStation", "user32.dll,LockWorkStation"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {R"(C:\dir\file)", R"(C:\dir\file)"},
      {R"(a"b)", R"("a\"b")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
      {"tab\there", "\"tab\there\""},
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(quote_argument(arg), quoted) << arg;
  EXPECT_EQ(join_arguments({"prog", "two words", ""}), R"(prog "two words" "")");
}

TEST(WindowsCommandLine, InterpreterLineEscapesEverySpecialCharacter) {
  EXPECT_EQ(command_interpreter_arguments({"shutdown", "/s", "/t", "5"}), R"(/d /s /c "shutdown /s /t 5")");
  EXPECT_EQ(command_interpreter_arguments({"echo", "a&b|c", "%PATH%", "x y", "(!^)", "<in>"}),
            R"(/d /s /c "echo a^&b^|c ^%PATH^% ^"x y^" ^(^!^^^) ^<in^>")");
  EXPECT_THROW(command_interpreter_arguments({"echo", "line\nbreak"}), std::invalid_argument);
  EXPECT_THROW(command_interpreter_arguments({"echo", "cr\r"}), std::invalid_argument);
}

}  // namespace
}  // namespace kb::platform::windows
