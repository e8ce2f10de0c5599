// The window program: kelvoro-bridge starts it, with its own arguments, for
// windowed mode. Start-up as the headless program's (log file, input route),
// then the Qt application.
#include "desktop/qt/app.h"
#include "platform/input_synthesizer.h"
#include "platform/os/process.h"
#include "service/bridge_state.h"
#include "service/logging.h"
#include "service/resources.h"
#include "service/startup.h"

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
  auto input = kb::start_log_and_input();
  if (!input) return 1;
  int status = 1;
  try {
    status = kb::desktop::qt::run_qt_window(argc, argv, std::make_shared<kb::BridgeState>(), std::move(input),
                                            kb::desktop::built_in_update_site);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvoro-bridge: %s\n", e.what());
  }
  kb::log::flush();
  return status;
}
