#include "platform/process_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace kb::platform {
namespace {

// Whether `name` names an executable file, looked up on PATH the way
// posix_spawnp does when it has no slash.
bool can_execute(const std::string& name) {
  auto executable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
  };
  if (name.find('/') != std::string::npos) return executable(name);
  std::string path;
  if (const char* p = std::getenv("PATH")) {
    path = p;
  } else {
    path.resize(::confstr(_CS_PATH, nullptr, 0));
    ::confstr(_CS_PATH, path.data(), path.size());
    path.resize(std::strlen(path.c_str()));
  }
  std::string_view rest = path;
  for (;;) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (executable((dir.empty() ? std::string(".") : std::string(dir)) + "/" + name)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// Spawn settings shared by every run: the child keeps only standard input,
// output and error of our descriptors. Ours are opened close-on-exec (the
// sockets, the log file); every other descriptor above standard error is
// closed as well where the C library can (glibc 2.34+, Apple's), in case a
// library opened one without. The child starts with default signal handling
// and an empty signal mask whatever this process has ignored or blocked
// (SIGPIPE, for one).
class SpawnSetup {
 public:
  explicit SpawnSetup(bool discard_output) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    if (discard_output) {
      check(posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0));
      check(posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO));
    }
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(__APPLE__)
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      if (!discard_output || fd == STDIN_FILENO) check(posix_spawn_file_actions_addinherit_np(&actions_, fd));
    }
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    check(posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1));
#endif
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    check(posix_spawnattr_setsigmask(&attr_, &none));
    check(posix_spawnattr_setsigdefault(&attr_, &all));
    check(posix_spawnattr_setflags(&attr_, flags));
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  static void check(int rc) {
    if (rc != 0) throw LaunchError(std::string("cannot prepare the process: ") + std::strerror(rc));
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Waits for the child to end, through interrupted waits. Returns its exit
// status, 128 + signal, or -1 when the status is unknown (SIGCHLD ignored,
// so the system reaped it already).
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

class PosixLauncher final : public ProcessLauncher {
 public:
  int run(const std::vector<std::string>& argv, bool discard_output) override {
    if (argv.empty() || argv[0].empty()) throw LaunchError("no program given");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const SpawnSetup setup(discard_output);
    pid_t pid = -1;
    // posix_spawnp looks the program up on PATH; no shell is involved.
    const int rc = posix_spawnp(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ);
    if (rc != 0) throw LaunchError(argv[0] + ": " + std::strerror(rc));

    const int status = wait_for(pid);
    // A C library that reports a failed exec only through the child's exit
    // status 127 (older glibc) would make a missing program look like one that
    // ran: tell the two apart by looking for the program ourselves.
    if (status == 127 && !can_execute(argv[0])) throw LaunchError(argv[0] + ": " + std::strerror(ENOENT));
    return status;
  }

  int run_command_line(const std::vector<std::string>& argv) override { return run(argv, false); }
};

}  // namespace

std::unique_ptr<ProcessLauncher> make_process_launcher() { return std::make_unique<PosixLauncher>(); }

}  // namespace kb::platform
