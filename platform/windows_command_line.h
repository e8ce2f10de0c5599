#pragma once

// Building Windows command lines from argument lists. Plain text functions, so
// they can be checked on any system; the Windows launcher uses them.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kb::platform::windows {

// One argument as the C runtime's command-line parser (CommandLineToArgvW)
// reads it back unchanged: left alone when it has no blank or quote, otherwise
// in double quotes with backslashes doubled where they precede a quote.
inline std::string quote_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

// The arguments joined into one command line for CreateProcess.
inline std::string join_arguments(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) {
    if (!line.empty()) line += ' ';
    line += quote_argument(a);
  }
  return line;
}

// The arguments for "cmd.exe" so that it runs exactly `argv`: every character
// the interpreter treats specially, quotes included, is escaped with a caret,
// so nothing is expanded, redirected or chained; /s /c "..." makes it drop
// only the outer pair of quotes; /d skips AutoRun commands. A line break ends
// a command for the interpreter and cannot be escaped: such an argument throws
// std::invalid_argument.
inline std::string command_interpreter_arguments(const std::vector<std::string>& argv) {
  std::string escaped;
  for (const auto& a : argv) {
    if (a.find_first_of("\r\n") != std::string::npos) {
      throw std::invalid_argument("the command interpreter cannot pass a line break in an argument");
    }
  }
  for (const char c : join_arguments(argv)) {
    if (std::string_view("()%!^\"<>&|").find(c) != std::string_view::npos) escaped += '^';
    escaped += c;
  }
  return "/d /s /c \"" + escaped + "\"";
}

}  // namespace kb::platform::windows
