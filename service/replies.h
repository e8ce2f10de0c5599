#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace kb {

// One reply. When it cannot be sent because the connection has closed and
// `if_lost` is set, ERROR "{if_lost}{reason}" is written before the record
// of the connection's end: the reply was the handler's, and its loss is the
// handler's failure. `if_lost` is static text.
struct Reply {
  Reply(std::string t, std::string_view lost = {}) : text(std::move(t)), if_lost(lost) {}  // NOLINT: implicit from text
  std::string text;
  std::string_view if_lost;
};

// Where a handler sends its replies. They go out once the handler returns.
class Replies {
 public:
  virtual ~Replies() = default;
  virtual void send(Reply reply) = 0;
};

}  // namespace kb
