#include "service/startup.h"

#include "platform/input_synthesizer.h"
#include "service/logging.h"
#include "service/resources.h"

#include <cstdio>
#include <exception>
#include <string_view>

namespace kb {

bool start_log_and_input(const std::string& invocation) {
  set_program_invocation(invocation);
  try {
    log::setup(log::prepare_log_file());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvoro-bridge: cannot open the log file: %s\n", e.what());
    return false;
  }
  // Input injection: the backends add no pause and have no corner fail-safe;
  // say so at once when the display cannot take everything we inject.
  platform::set_input_services(
      {.state_folder = data_folder(), .warn = [](std::string_view text) { log::warning(text); }});
  log::info(platform::input_synthesis_route());
  if (const std::string notice = platform::input_synthesis_notice(); !notice.empty()) log::warning(notice);
  return true;
}

}  // namespace kb
