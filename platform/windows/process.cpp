#include "platform/os/process.h"
#include "platform/windows/win32.h"

#include <shellapi.h>

namespace kb::platform::os {

void prepare_process() {
  SetConsoleOutputCP(CP_UTF8);
}

void raise_descriptor_limit() {}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide_args == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(windows::utf8(wide_args[i]));
  LocalFree(wide_args);
  return args;
}

}  // namespace kb::platform::os
