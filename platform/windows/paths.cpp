#include "platform/os/paths.h"
#include "platform/windows/win32.h"

#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <vector>

namespace kb::platform::os {

std::optional<std::filesystem::path> environment_path(std::string_view name) {
  const std::wstring key = windows::wide(name);
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (size == 0) {
    // Unset, or set to the empty text.
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::filesystem::path();
  }
  std::vector<wchar_t> value(size);
  const DWORD n = GetEnvironmentVariableW(key.c_str(), value.data(), size);
  if (n == 0 || n >= size) return std::nullopt;
  return std::filesystem::path(std::wstring(value.data(), n));
}

std::filesystem::path home_directory() {
  PWSTR folder = nullptr;
  std::filesystem::path home;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder))) home = folder;
  CoTaskMemFree(folder);
  if (home.empty()) home = environment_path("USERPROFILE").value_or(std::filesystem::path());
  return home;
}

std::filesystem::path executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n)).lexically_normal();
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::filesystem::path invocation_path() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr) return {};
  std::filesystem::path first = count > 0 ? std::filesystem::path(std::wstring(args[0])) : std::filesystem::path();
  LocalFree(args);
  return first;
}

}  // namespace kb::platform::os
