#pragma once

// The line the recorder writes for each posted event.
#include "tests/macos/quartz_objects.h"

#include <string>

namespace kb::test::quartz {

std::string number(double v);
std::string describe(const __CGEvent& e);

}  // namespace kb::test::quartz
