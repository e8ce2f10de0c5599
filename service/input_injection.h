#pragma once

#include "service/replies.h"
#include "service/services.h"

#include <boost/json/object.hpp>

#include <array>
#include <cstddef>

namespace kb {

// The buttons one connection pressed with "state": "down" and has not let go
// of yet. Whatever is left is released when this goes, which is when the
// connection ends, however it ends (the session owns one).
class PressedButtons {
 public:
  explicit PressedButtons(Services& services) : services_(services) {}
  ~PressedButtons() { release_all(); }
  PressedButtons(const PressedButtons&) = delete;
  PressedButtons& operator=(const PressedButtons&) = delete;

  void pressed(platform::MouseButton b) { down_[static_cast<std::size_t>(b)] = true; }
  void released(platform::MouseButton b) { down_[static_cast<std::size_t>(b)] = false; }
  // Releases every button still down; a failure is logged, never thrown.
  void release_all() noexcept;

 private:
  Services& services_;
  std::array<bool, 3> down_{};
};

// The authenticated pointer and keyboard messages. Conversion failures throw
// and end the connection; failures of the synthesizer are written down (and,
// for a key, answered), and the connection goes on.
void handle_mouse_move(const boost::json::object& msg, Services& services);
// "state": "down" or "up" presses or releases the button alone (not for
// "double"); without it, or with any other value, a click.
void handle_mouse_click(const boost::json::object& msg, Services& services, PressedButtons& pressed);
// "horizontal" turns the sideways wheel after the vertical one; without it,
// only the vertical wheel turns.
void handle_mouse_scroll(const boost::json::object& msg, Services& services);
void handle_key_input(const boost::json::object& msg, Services& services, Replies& replies);

// Sends the pointer moves the synthesizer holds back; a failure is logged as
// the moves' own.
void flush_pointer_moves(Services& services);

}  // namespace kb
