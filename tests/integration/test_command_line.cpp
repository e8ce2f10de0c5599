// --help and --version print and end with status 0 before anything starts;
// every other first argument still opens the window (here, with no display,
// the window program says it cannot).
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <regex>
#include <sstream>

namespace kb::test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out, err;
};

// The program in an empty folder, with no display and its data folder in it.
Outcome run_program(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KB_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess program({.argv = argv,
                        .cwd = dir.path(),
                        .env = {"DISPLAY", "WAYLAND_DISPLAY", "APPDATA=" + (dir / "appdata").string()}});
  const auto status = program.wait();
  return {status.value_or(-1), program.out(), program.err()};
}

TEST(CommandLine, HelpAndVersionPrintAndTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // a regular expression for the whole output
  };
  const std::string version = "kelvoro-bridge " KB_PROJECT_VERSION "\n";
  const std::string usage = R"(Usage: kelvoro-bridge [^\n]*window[^]*--no-gui \[PORT\][^]*--help \| --version\n[^]*)"
                            R"(secret\.txt[^]*server\.log[^]*APPDATA[^]*kelvoro-bridge\(1\)\.\n)";
  const Case cases[] = {
      {{"--version"}, version},
      {{"--help"}, usage},
      // What follows them is ignored, as after the port of --no-gui.
      {{"--version", "--no-gui"}, version},
      {{"--help", "8766"}, usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TempDir dir;
    const Outcome run = run_program(dir, c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_match(run.out, std::regex(c.expected))) << run.out;
    // Readable on an 80-column terminal.
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_EQ(run.err, "");
    // No log, no data folder, no secret file: nothing started.
    EXPECT_TRUE(fs::is_empty(dir.path())) << fs::directory_iterator(dir.path())->path();
  }
}

TEST(CommandLine, EveryOtherFirstArgumentStillMeansWindowedMode) {
  // Windowed mode without a display: the window program says so; a build
  // without one says that instead.
  const int windowed_status = KB_HAS_WINDOW_PROGRAM ? 1 : 2;
  const std::string windowed_error =
      KB_HAS_WINDOW_PROGRAM ? "cannot open the window: no display" : "this build has no windowed mode";
  for (const char* first : {"-h", "-v", "--HELP", "help", "--version=1", "--help-me", "8766", "--no-gui=1"}) {
    SCOPED_TRACE(first);
    TempDir dir;
    const Outcome run = run_program(dir, {first});
    EXPECT_EQ(run.status, windowed_status) << run.out;
    // Only the window program's start-up records, no usage, no version.
    EXPECT_EQ(run.out.find("Usage"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("kelvoro-bridge " KB_PROJECT_VERSION), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(windowed_error), std::string::npos) << run.err;
  }
}

TEST(CommandLine, AnOutputThatCannotBeWrittenIsAFailure) {
  TempDir dir;
  for (const char* argument : {"--version", "--help"}) {
    SCOPED_TRACE(argument);
    const fs::path err = dir / "stderr";
    std::string command = "'" KB_BINARY "' ";
    command.append(argument).append(" >/dev/full 2>'").append(err.string()).append("'");
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(err), "kelvoro-bridge: cannot write to standard output: No space left on device\n");
  }
}

}  // namespace
}  // namespace kb::test
