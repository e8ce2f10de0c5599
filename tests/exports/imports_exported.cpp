// A module that uses only what the program exports: the import check passes.
#include "service/bridge_state.h"
#include "service/logging.h"

#include <string>

extern "C" __attribute__((visibility("default"))) void kb_test_module_entry(kb::BridgeState& state) {
  kb::log::info("from a module");
  state.set_shared_secret(std::string("12345678"));
}
