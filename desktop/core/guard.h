#pragma once

// The window's guard: what a front-end hands the core (a user's action, a
// window message) runs inside it, so no exception leaves a Qt slot or a
// window procedure.

#include "service/logging.h"

#include <exception>
#include <string>

namespace kb::desktop {

// Runs an action of the window; a failure it does not expect ends only the
// action, with an ERROR record. Returns whether the action ran to its end.
template <class F>
bool guarded(F&& action) noexcept {
  try {
    action();
    return true;
  } catch (const std::exception& e) {
    log::error(std::string("Unexpected failure in the window: ") + e.what());
  } catch (...) {
    log::error("Unexpected failure in the window");
  }
  return false;
}

}  // namespace kb::desktop
