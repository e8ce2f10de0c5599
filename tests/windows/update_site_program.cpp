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

int main() {
  kb::platform::os::prepare_process();
  const auto input = kb::start_log_and_input();
  if (!input) return 1;
  try {
    return kb::win32::run_win32_window(std::make_shared<kb::BridgeState>(), input,
                                       kb::test::update_site_from_environment);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvoro-bridge: %s\n", e.what());
    return 1;
  }
}
