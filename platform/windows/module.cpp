#include "platform/os/module.h"
#include "platform/windows/win32.h"

namespace kb::platform::os {

extern const char MODULE_SUFFIX[] = ".dll";

void* load_module_entry(const std::filesystem::path& path, const char* symbol, std::string& error) {
  // The module's own folder is searched for the libraries it needs (Qt's),
  // the working directory never.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) {
    error = windows::last_error(path.string()).what();
    return nullptr;
  }
  auto* entry = reinterpret_cast<void*>(GetProcAddress(module, symbol));
  if (entry == nullptr) error = windows::last_error(symbol).what();
  return entry;
}

}  // namespace kb::platform::os
