#include "platform/os/module.h"

#include <dlfcn.h>

namespace kb::platform::os {

extern const char MODULE_SUFFIX[] = ".so";

void* load_module_entry(const std::filesystem::path& path, const char* symbol, std::string& error) {
  // Every symbol resolved now: a module that does not fit this program fails
  // here with a message instead of in the middle of a run.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = ::dlerror();
    return nullptr;
  }
  void* entry = ::dlsym(handle, symbol);
  if (entry == nullptr) error = ::dlerror();
  return entry;
}

}  // namespace kb::platform::os
