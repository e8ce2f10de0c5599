#pragma once

#include <filesystem>
#include <string>

namespace kb::platform::os {

// The file name ending of a loadable module here: ".so" or ".dll".
extern const char MODULE_SUFFIX[];

// Loads the module at `path` with all its symbols bound now and returns its
// entry `symbol`, or nullptr with a readable reason in `error`. The module
// stays loaded until the process ends.
void* load_module_entry(const std::filesystem::path& path, const char* symbol, std::string& error);

}  // namespace kb::platform::os
