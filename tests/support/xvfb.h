#pragma once

#include <sys/types.h>

#include <string>

namespace kb::test {

// A private Xvfb server for one test binary (or fixture), on a display number
// it picks itself. Killed by its PID on destruction.
class Xvfb {
 public:
  explicit Xvfb(const std::string& screen = "1280x1024x24");
  // On the display given (":731"), for a server started again where one was;
  // throws when that display cannot be served.
  Xvfb(const std::string& screen, const std::string& display);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }  // ":93"
  pid_t pid() const { return pid_; }
  // Ends the server now (for tests of a display that goes away).
  void kill();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace kb::test
