#pragma once

#include "service/replies.h"

#include <string>
#include <vector>

namespace kb::test {

// Keeps the text of every reply a handler or a session sends, in order.
class RecordingReplies final : public Replies {
 public:
  void send(Reply reply) override { sent.push_back(std::move(reply.text)); }
  std::vector<std::string> sent;
};

}  // namespace kb::test
