// The window program: kelvoro-bridge starts it, with its own arguments, for
// windowed mode. Start-up as the headless program's (log file, input route),
// then the Qt application.
#include "desktop/qt/app.h"
#include "platform/input_synthesizer.h"
#include "platform/os/process.h"
#include "service/bridge_state.h"
#include "service/logging.h"
#include "service/resources.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  kb::platform::os::prepare_process();
  kb::platform::os::raise_descriptor_limit();
  const std::vector<std::string> args = kb::platform::os::utf8_arguments(argc, argv);
  kb::set_program_invocation(args.empty() ? std::string() : args[0]);
  try {
    kb::log::setup(kb::log::prepare_log_file());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvoro-bridge: cannot open the log file: %s\n", e.what());
    return 1;
  }
  kb::platform::set_input_services(
      {.state_folder = kb::data_folder(), .warn = [](std::string_view text) { kb::log::warning(text); }});
  kb::log::info(kb::platform::input_synthesis_route());
  if (const std::string notice = kb::platform::input_synthesis_notice(); !notice.empty()) {
    kb::log::warning(notice);
  }
  int status = 1;
  try {
    status = kb::desktop::run_windowed(argc, argv, std::make_shared<kb::BridgeState>());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvoro-bridge: %s\n", e.what());
  }
  kb::log::flush();
  return status;
}
