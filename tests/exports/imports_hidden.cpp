// A module that calls a function the program defines but does not export
// (declared without KB_EXPORT): the import check must name it.
#include "service/logging.h"

extern "C" __attribute__((visibility("default"))) void kb_test_module_entry() { kb::log::warning("from a module"); }
