#include "service/input_injection.h"

#include "service/json_text.h"
#include "service/logging.h"
#include "service/message_members.h"
#include "service/record_budget.h"
#include "service/reply_writer.h"
#include "service/text.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kb {
namespace json = boost::json;
using protocol::member;
using protocol::text_member;

namespace {

constexpr std::size_t MAX_TYPED_CHARACTERS = 10'000;
// A chord is held all at once: no keyboard has more keys down together, and
// each key the layout lacks needs a spare keycode of its own (X11 has 16).
constexpr std::size_t MAX_CHORD_KEYS = 16;
constexpr std::string_view KEY_FAILURE = "Failed to execute keyboard action: ";

// Code points of UTF-8 text (bytes that do not continue a sequence).
std::size_t character_count(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// No backend turns more wheel notches than this in one call; clamping here
// also keeps the most negative number from being negated anywhere below. Each
// backend turns notches into its system's units (120 to one on Windows).
std::int64_t notches(std::int64_t amount) {
  return std::clamp(amount, -platform::MAX_SCROLL_NOTCHES, platform::MAX_SCROLL_NOTCHES);
}

std::vector<std::string> key_list(const json::value* keys) {
  std::vector<std::string> names;
  if (keys == nullptr) return names;
  const auto* arr = keys->if_array();
  if (arr == nullptr) throw std::invalid_argument("keys must be an array of key names");
  if (arr->size() > MAX_CHORD_KEYS) {
    throw std::length_error("too many keys for one chord: " + std::to_string(arr->size()) + " (at most " +
                            std::to_string(MAX_CHORD_KEYS) + ")");
  }
  names.reserve(arr->size());
  for (const auto& k : *arr) {
    const auto* s = k.if_string();
    if (s == nullptr) throw std::invalid_argument("key name must be text, not " + protocol::value_text(k));
    names.emplace_back(*s);
  }
  return names;
}

// Records about a client's messages are held to its budget: one that sends
// thousands a second writes no more than it may.
bool may_log(std::string_view ip) { return peer_may_log(ip, Standing::client); }

// Pointer actions answer nothing: a failure of the facility is only written
// down, and the connection goes on. Failures of no one message (no `ip`) are
// always written.
template <class Action>
void pointer_action(std::string_view failure, std::string_view ip, Action&& action) {
  try {
    action();
  } catch (const std::exception& e) {
    if (ip.empty() || may_log(ip)) log::error(std::string(failure) + cut_for_record(e.what()));
  }
}

// A value the client chose, as a record shows it: its text, cut.
void append_cut_value(std::string& record, const json::value& value) {
  std::string text;
  protocol::append_value_text(text, value);
  record += cut_for_record(text);
}

}  // namespace

void handle_mouse_move(const json::object& msg, Services& services, std::string_view ip) {
  const double dx = protocol::real_member(msg, "dx").value_or(0.0);
  const double dy = protocol::real_member(msg, "dy").value_or(0.0);
  pointer_action("Failed to move mouse: ", ip, [&] { services.input->move_relative(dx, dy); });
}

void flush_pointer_moves(Services& services) {
  if (services.input == nullptr) return;
  pointer_action("Failed to move mouse: ", {}, [&] { services.input->flush(); });
}

void handle_mouse_click(const json::object& msg, Services& services, PressedButtons& pressed, std::string_view ip) {
  const auto* v = member(msg, "button");
  const std::string_view button = (v && v->is_string()) ? std::string_view(v->get_string()) : "left";
  if (button == "double") {
    pointer_action("Failed to double click mouse: ", ip, [&] { services.input->double_click(); });
    return;
  }
  auto which = platform::MouseButton::left;
  if (button == "right") which = platform::MouseButton::right;
  else if (button == "middle") which = platform::MouseButton::middle;
  // A client that never sends "state" sees clicks, and so does one whose
  // "state" this server does not know.
  const auto* s = member(msg, "state");
  const std::string_view state = (s && s->is_string()) ? std::string_view(s->get_string()) : "";
  if (state == "down") {
    // Marked first: a press that failed half-way is still let go at the end.
    pressed.pressed(which);
    pointer_action("Failed to press mouse button: ", ip, [&] { services.input->press_button(which); });
  } else if (state == "up") {
    // Only what this connection pressed: another client's held button (or
    // the local user's) is not its to let go of.
    if (!pressed.is_down(which)) return;
    pointer_action("Failed to release mouse button: ", ip, [&] {
      services.input->release_button(which);
      pressed.released(which);
    });
  } else {
    pointer_action("Failed to click mouse: ", ip, [&] { services.input->click(which); });
  }
}

void PressedButtons::release_all() noexcept {
  for (const auto b : {platform::MouseButton::left, platform::MouseButton::right, platform::MouseButton::middle}) {
    if (!std::exchange(down_[static_cast<std::size_t>(b)], false) || services_.input == nullptr) continue;
    try {
      pointer_action("Failed to release mouse button: ", {}, [&] { services_.input->release_button(b); });
    } catch (...) {
      // Not even the record could be written.
    }
  }
}

void handle_mouse_scroll(const json::object& msg, Services& services, std::string_view ip) {
  const std::int64_t clicks = notches(protocol::whole_member(msg, "clicks").value_or(0));
  // "horizontal" is this server's own addition: without it the message is
  // the vertical scroll it always was. Both convert before either turns.
  const std::optional<std::int64_t> across = protocol::whole_member(msg, "horizontal");
  pointer_action("Failed to scroll: ", ip, [&] { services.input->scroll(clicks); });
  if (across) pointer_action("Failed to scroll: ", ip, [&] { services.input->scroll_horizontal(notches(*across)); });
}

void handle_key_input(const json::object& msg, Services& services, Replies& replies, std::string_view ip) {
  static const json::value PRESS("press");
  const auto* action_v = member(msg, "action");
  const json::value& action = action_v ? *action_v : PRESS;
  try {
    const std::string_view act = action.is_string() ? std::string_view(action.get_string()) : std::string_view();
    const auto* key_v = member(msg, "key");
    const auto* keys_v = member(msg, "keys");
    if (act == "press") {
      const std::string_view key = text_member(msg, "key", "key");
      if (!key.empty()) services.input->press_key(std::string(key));
    } else if (act == "write") {
      const std::string text(text_member(msg, "text", "text"));
      // Typing holds the loop; a bound keeps that short for everyone else.
      if (const std::size_t n = character_count(text); n > MAX_TYPED_CHARACTERS) {
        throw std::length_error("text too long to type: " + std::to_string(n) + " characters (at most " +
                                std::to_string(MAX_TYPED_CHARACTERS) + ")");
      }
      if (!text.empty()) services.input->type_text(text);
    } else if (act == "hotkey") {
      const auto keys = key_list(keys_v);
      if (!keys.empty()) services.input->key_chord(keys);
    }
    if (may_log(ip)) {
      std::string record = "Keyboard action executed: ";
      append_cut_value(record, action);
      record += " (key: ";
      if (key_v) append_cut_value(record, *key_v);
      record += ", keys: ";
      if (keys_v) append_cut_value(record, *keys_v);
      else record += "[]";
      record += ')';
      log::info(record);
    }
    replies.send({protocol::write_reply({{"type", "KEY_INPUT_RESPONSE"}, {"status", "SUCCESS"}, {"action", action}}),
                  KEY_FAILURE});
  } catch (const std::exception& e) {
    if (may_log(ip)) log::error(std::string(KEY_FAILURE) + cut_for_record(e.what()));
    const std::string message = e.what();
    replies.send(protocol::write_reply({{"type", "ERROR"}, {"message", std::string_view(message)}}));
  }
}

}  // namespace kb
