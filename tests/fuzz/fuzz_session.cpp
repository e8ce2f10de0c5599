// libFuzzer target for the message path: parse, dispatch and the handlers, in
// both connection states, with input and process launching faked out.
#include "platform/unavailable_synthesizer.h"
#include "service/bridge_state.h"
#include "service/client_session.h"
#include "service/logging.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace {

class NoLaunch final : public kb::platform::ProcessLauncher {
 public:
  int run(const std::vector<std::string>&, bool) override { return 0; }
  int run_command_line(const std::vector<std::string>&) override { return 0; }
};

class Sink final : public kb::Replies {
 public:
  void send(kb::Reply reply) override { bytes += reply.text.size(); }
  std::size_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kb::BridgeState state;
  static bool once = [] {
    // Records would flood standard output; libFuzzer reports on standard error.
    std::freopen("/dev/null", "w", stdout);
    kb::log::setup("/dev/null");
    state.set_shared_secret("12345678");
    return true;
  }();
  (void)once;
  static kb::platform::NullSynthesizer input;
  static NoLaunch launcher;
  kb::Services services{&input, &launcher};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Each input is one message in a fresh session and, after a good AUTH, in an
  // authenticated one; the first byte picks text or binary.
  const bool binary = size > 0 && (data[0] & 1);
  Sink replies;
  for (int authenticated = 0; authenticated < 2; ++authenticated) {
    kb::ClientSession session({"127.0.0.1", 40000}, state, services);
    try {
      if (authenticated) session.on_message(R"({"type": "AUTH", "secret": "12345678"})", false, replies);
      const auto step = session.on_message(text, binary, replies);
      if (step.power_action) session.power_finished(nullptr, replies);
    } catch (const std::exception&) {
      // The error path ends the connection; nothing else to check here.
    }
  }
  return 0;
}
