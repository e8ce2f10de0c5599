#pragma once

// A folder of fake commands for tests that start programs: each fake is a
// small /bin/sh script that appends its name and arguments to a shared log and
// exits with a chosen status. Tests run with PATH holding this folder only, so
// nothing but the fakes can be found; the scripts name their interpreter (and
// any helper they use) by absolute path.

#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace kb::test {

class FakeCommands {
 public:
  // Adds `name`. A call appends one line to the log: the name, then each
  // argument in square brackets ("shutdown [-h] [now]"). `script` runs after
  // that, before the exit.
  void add(const std::string& name, int status = 0, const std::string& script = "") {
    const auto file = dir_ / name;
    write_file(file, "#!/bin/sh\n"
                     "{ printf '%s' '" + name + "'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> '" +
                         log_path().string() + "'\n" + script + "\nexit " + std::to_string(status) + "\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    names_.insert(name);
  }

  void remove(const std::string& name) {
    std::filesystem::remove(dir_ / name);
    names_.erase(name);
  }
  void clear_calls() { write_file(log_path(), ""); }

  std::string path() const { return dir_.path().string(); }
  std::filesystem::path log_path() const { return dir_ / "calls.log"; }
  std::string calls() const { return read_file(log_path()); }

  // Holds when "shutdown" and "reboot", looked up on `search_path`, find one
  // of these fakes or nothing at all.
  ::testing::AssertionResult power_commands_are_fake(const std::string& search_path) const {
    for (const std::string name : {"shutdown", "reboot"}) {
      std::string_view rest = search_path;
      for (;;) {
        const auto colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        const std::filesystem::path candidate = (dir.empty() ? std::filesystem::current_path() : std::filesystem::path(dir)) / name;
        if (::access(candidate.c_str(), X_OK) == 0 &&
            (candidate.parent_path() != dir_.path() || names_.count(name) == 0)) {
          return ::testing::AssertionFailure() << name << " resolves to " << candidate << ", not to a fake";
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
      }
    }
    return ::testing::AssertionSuccess();
  }

 private:
  TempDir dir_;
  std::set<std::string> names_;
};

}  // namespace kb::test
