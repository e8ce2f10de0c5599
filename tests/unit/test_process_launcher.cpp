// The POSIX process launcher against fake programs on a private PATH.
#include "platform/process_launcher.h"
#include "tests/fakes/fake_commands.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <thread>

namespace kb::test {
namespace {

using platform::LaunchError;

class ProcessLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* p = std::getenv("PATH")) saved_path_ = p;
    ::setenv("PATH", fakes_.path().c_str(), 1);
    ASSERT_TRUE(fakes_.power_commands_are_fake(std::getenv("PATH")));
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  FakeCommands fakes_;
  std::unique_ptr<platform::ProcessLauncher> launcher_ = platform::make_process_launcher();

 private:
  std::string saved_path_;
};

TEST_F(ProcessLauncherTest, PassesArgumentsUnchangedWithoutAShell) {
  fakes_.add("echo-args");
  launcher_->run({"echo-args", "two words", "", "$HOME", "a;b", "*", "'q'\"", "`id`"}, false);
  EXPECT_EQ(fakes_.calls(), "echo-args [two words] [] [$HOME] [a;b] [*] ['q'\"] [`id`]\n");
}

TEST_F(ProcessLauncherTest, ReturnsTheExitStatus) {
  for (const int status : {0, 3, 127, 255}) {
    const std::string name = "exit-" + std::to_string(status);
    fakes_.add(name, status);
    EXPECT_EQ(launcher_->run({name}, true), status) << name;
  }
  fakes_.add("killed", 0, "kill -TERM $$");
  EXPECT_EQ(launcher_->run({"killed"}, true), 128 + SIGTERM);
}

TEST_F(ProcessLauncherTest, ProgramThatCannotStartThrowsLaunchError) {
  write_file(std::filesystem::path(fakes_.path()) / "not-executable", "#!/bin/sh\nexit 0\n");
  write_file(std::filesystem::path(fakes_.path()) / "no-interpreter", "#!/nonexistent/sh\nexit 0\n");
  std::filesystem::permissions(std::filesystem::path(fakes_.path()) / "no-interpreter",
                               std::filesystem::perms::owner_all);
  for (const std::string name : {"missing-program", "not-executable", "no-interpreter"}) {
    EXPECT_THROW(launcher_->run({name}, false), LaunchError) << name;
  }
  try {
    launcher_->run({"missing-program"}, false);
  } catch (const LaunchError& e) {
    EXPECT_STREQ(e.what(), "missing-program: No such file or directory");
  }
  EXPECT_THROW(launcher_->run({}, false), LaunchError);
}

// Runs `launcher` with our standard output and error sent to a file; returns
// what arrived there.
std::string captured_output(platform::ProcessLauncher& launcher, const std::vector<std::string>& argv, bool discard) {
  TempDir dir;
  const auto file = dir / "out";
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved_out = ::dup(STDOUT_FILENO), saved_err = ::dup(STDERR_FILENO);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, STDOUT_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  launcher.run(argv, discard);
  ::dup2(saved_out, STDOUT_FILENO);
  ::dup2(saved_err, STDERR_FILENO);
  ::close(saved_out);
  ::close(saved_err);
  return read_file(file);
}

TEST_F(ProcessLauncherTest, DiscardOutputSendsBothStreamsToTheNullDevice) {
  fakes_.add("noisy", 0, "echo to-stdout; echo to-stderr >&2");
  EXPECT_EQ(captured_output(*launcher_, {"noisy"}, true), "");
  EXPECT_EQ(captured_output(*launcher_, {"noisy"}, false), "to-stdout\nto-stderr\n");
}

std::atomic<int> g_interruptions{0};
void count_interruption(int) { ++g_interruptions; }

TEST_F(ProcessLauncherTest, WaitGoesOnThroughSignals) {
  // A handler without SA_RESTART makes the blocked wait return EINTR.
  struct sigaction sa {}, old {};
  sa.sa_handler = count_interruption;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGUSR1, &sa, &old);
  fakes_.add("slow", 5, "/bin/sleep 0.5");
  g_interruptions = 0;
  std::atomic<bool> done{false};
  const pthread_t waiter = ::pthread_self();
  std::thread interrupter([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!done) ::pthread_kill(waiter, SIGUSR1);
    }
  });
  const int status = launcher_->run({"slow"}, true);
  done = true;
  interrupter.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(status, 5);
  EXPECT_GT(g_interruptions.load(), 0);
}

}  // namespace
}  // namespace kb::test
