// The window program of the update tests: kelvoro-bridge.exe's window and
// start-up, its update site taken from the environment and a browser that is
// a file (browser_record.cpp).
#include "desktop/win32/entry.h"
#include "platform/os/process.h"
#include "service/bridge_state.h"
#include "service/logging.h"
#include "service/startup.h"
#include "tests/support/update_site.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  kb::platform::os::prepare_process();
  const std::vector<std::string> args = kb::platform::os::utf8_arguments(argc, argv);
  if (!kb::start_log_and_input(args.empty() ? std::string() : args[0])) return 1;
  try {
    return kb::win32::run_win32_window(std::make_shared<kb::BridgeState>(), kb::test::update_site_from_environment);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvoro-bridge: %s\n", e.what());
    return 1;
  }
}
