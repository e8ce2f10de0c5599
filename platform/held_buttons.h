#pragma once

#include "platform/input_synthesizer.h"

#include <array>
#include <cstddef>
#include <utility>

namespace kb::platform {

// The buttons a backend holds down between press_button() and
// release_button(), so that a second press or a stray release sends nothing,
// and so that what is still held can be let go when the backend goes.
class HeldButtons {
 public:
  // Marks the button down; false when it was down already (nothing to send).
  bool press(MouseButton b) { return !std::exchange(held_[index(b)], true); }
  // Marks it up; false when it was not down (nothing to send).
  bool release(MouseButton b) { return std::exchange(held_[index(b)], false); }
  // A click leaves the button up, whatever it was before.
  void clicked(MouseButton b) { held_[index(b)] = false; }
  bool held(MouseButton b) const { return held_[index(b)]; }

  // Marks every held button up and calls `send(button)` for each, left,
  // right, middle; a failure of one does not keep the others held.
  template <class Send>
  void release_all(Send&& send) noexcept {
    for (const MouseButton b : {MouseButton::left, MouseButton::right, MouseButton::middle}) {
      if (!release(b)) continue;
      try {
        send(b);
      } catch (...) {
        // The display or session is gone: there is nothing left to release.
      }
    }
  }

 private:
  static std::size_t index(MouseButton b) { return static_cast<std::size_t>(b); }
  std::array<bool, 3> held_{};
};

}  // namespace kb::platform
