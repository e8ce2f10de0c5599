#pragma once

// Quartz event services, the display list and the Accessibility check: the
// system's umbrella header on macOS. Elsewhere the tests compile the backend
// against declarations of the same calls and link it with a recorder.
#if defined(KB_QUARTZ_RECORDING)
#include "tests/macos/quartz_declarations.h"
#else
#include <ApplicationServices/ApplicationServices.h>
#endif
