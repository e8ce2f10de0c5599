#pragma once

#include <windows.h>

namespace kb::win32 {

// Windowed mode runs once per user session. The first copy holds a named
// mutex in the session's namespace; a later start finds it, asks the first
// copy's main window to come to the front and ends. Headless copies never
// take part.
class SingleInstance {
 public:
  SingleInstance();
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Whether this is the session's first windowed copy.
  bool first() const { return first_; }

  // Asks the first copy's main window to show itself. It may still be opening,
  // so this waits a few seconds for it; false when it never appeared.
  bool raise_first() const;

  // The message a later copy sends the main window to bring it to the front.
  static UINT show_message();

 private:
  HANDLE mutex_ = nullptr;
  bool first_ = true;
};

}  // namespace kb::win32
