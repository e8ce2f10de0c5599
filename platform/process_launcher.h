#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kb::platform {

// The program could not be started at all (not installed, not permitted).
class LaunchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Starts programs and waits for them. No shell is involved on POSIX: the
// arguments reach the program as they are. A child gets our standard input,
// output and error and none of our other descriptors or handles (listening
// socket, connections, log file).
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;

  // Runs argv[0] (looked up on PATH) with the rest as arguments and waits for
  // it to end. Returns its exit status (non-zero, or 128 + signal, when it
  // failed); throws LaunchError when it could not be started. With
  // discard_output its standard output and standard error go to the null
  // device; otherwise they are the program's own.
  virtual int run(const std::vector<std::string>& argv, bool discard_output) = 0;

  // Windows: runs the command through the command interpreter (cmd.exe /c)
  // and waits; throws LaunchError when the interpreter cannot be started. Other
  // systems have no use for it and run the command like run(argv, false).
  virtual int run_command_line(const std::vector<std::string>& argv) = 0;
};

std::unique_ptr<ProcessLauncher> make_process_launcher();

}  // namespace kb::platform
