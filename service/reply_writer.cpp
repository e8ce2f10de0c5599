#include "service/reply_writer.h"

#include "service/json_text.h"

namespace kb::protocol {

std::string write_reply(std::initializer_list<Member> members) {
  std::string out;
  out.reserve(128);
  out += '{';
  bool first = true;
  for (const auto& m : members) {
    if (!first) out += ", ";
    first = false;
    write_json_string(out, m.name);
    out += ": ";
    if (m.is_text) write_json_string(out, m.text);
    else write_json(out, m.value());
  }
  out += '}';
  return out;
}

std::string invalid_json_reply() {
  static const std::string reply = write_reply({{"type", "ERROR"}, {"message", "Invalid JSON format"}});
  return reply;
}

}  // namespace kb::protocol
