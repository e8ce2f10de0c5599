#pragma once

#include "service/replies.h"
#include "service/services.h"

#include <boost/json/object.hpp>

#include <array>
#include <cstddef>
#include <string_view>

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
  bool is_down(platform::MouseButton b) const { return down_[static_cast<std::size_t>(b)]; }
  bool any_down() const { return down_[0] || down_[1] || down_[2]; }
  // Releases every button still down; a failure is logged, never thrown.
  void release_all() noexcept;

 private:
  Services& services_;
  std::array<bool, 3> down_{};
};

// The authenticated pointer and keyboard messages. Conversion failures throw
// and end the connection; failures of the synthesizer are written down (and,
// for a key, answered), and the connection goes on. Records about the message
// are held to the budget of the client at `ip` (see peer_may_log), with
// the values it chose cut.
void handle_mouse_move(const boost::json::object& msg, Services& services, std::string_view ip = {});
// "state": "down" or "up" presses or releases the button alone (not for
// "double"; "up" only for a button this connection pressed); without it, or
// with any other value, a click.
void handle_mouse_click(const boost::json::object& msg, Services& services, PressedButtons& pressed,
                        std::string_view ip = {});
// "horizontal" turns the sideways wheel after the vertical one; without it,
// only the vertical wheel turns.
void handle_mouse_scroll(const boost::json::object& msg, Services& services, std::string_view ip = {});
void handle_key_input(const boost::json::object& msg, Services& services, Replies& replies, std::string_view ip = {});

// Sends the pointer moves the synthesizer holds back; a failure is logged as
// the moves' own.
void flush_pointer_moves(Services& services);

}  // namespace kb
