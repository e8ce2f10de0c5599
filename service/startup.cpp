#include "service/startup.h"

#include "platform/input_synthesizer.h"
#include "service/logging.h"
#include "service/resources.h"

#include <cstdio>
#include <exception>
#include <string_view>

namespace kb {

std::shared_ptr<const platform::InputFactory> start_log_and_input() {
  try {
    log::setup(log::prepare_log_file());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvoro-bridge: cannot open the log file: %s\n", e.what());
    return nullptr;
  }
  // Input injection: the backends add no pause and have no corner fail-safe;
  // say so at once when the display cannot take everything we inject.
  auto input = std::make_shared<const platform::InputFactory>(
      platform::InputServices{.state_folder = data_folder(), .warn = [](std::string_view text) { log::warning(text); }});
  log::info(input->route());
  if (const std::string notice = input->notice(); !notice.empty()) log::warning(notice);
  return input;
}

}  // namespace kb
