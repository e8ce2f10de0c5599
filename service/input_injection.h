#pragma once

#include "service/replies.h"
#include "service/services.h"

#include <boost/json/object.hpp>

namespace kb {

// The authenticated pointer and keyboard messages. Conversion failures throw
// and end the connection; failures of the synthesizer are written down (and,
// for a key, answered), and the connection goes on.
void handle_mouse_move(const boost::json::object& msg, Services& services);
void handle_mouse_click(const boost::json::object& msg, Services& services);
void handle_mouse_scroll(const boost::json::object& msg, Services& services);
void handle_key_input(const boost::json::object& msg, Services& services, Replies& replies);

// Sends the pointer moves the synthesizer holds back; a failure is logged as
// the moves' own.
void flush_pointer_moves(Services& services);

}  // namespace kb
