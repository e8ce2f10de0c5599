#include "platform/os/log_file.h"
#include "platform/os/files.h"
#include "platform/windows/win32.h"

#include <algorithm>

namespace kb::platform::os {
namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

bool write_all(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!WriteFile(h, data.data(), chunk, &n, nullptr) || n == 0) return false;
    data.remove_prefix(n);
  }
  return true;
}

bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

AppendFile::AppendFile(const std::filesystem::path& path) {
  // Appending only; others may read, rename or delete it meanwhile (rotation,
  // a user clearing the log).
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
    // A new log is the user's alone: made empty and owner-only, then opened.
    try {
      write_owner_only_file(path, {});
    } catch (const std::system_error&) {
    }
    h = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "cannot open " + path.string());
  }
  regular_ = GetFileType(h) == FILE_TYPE_DISK;
  LARGE_INTEGER size{};
  size_ = regular_ && GetFileSizeEx(h, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
  handle_ = reinterpret_cast<std::intptr_t>(h);
}

AppendFile::~AppendFile() { CloseHandle(as_handle(handle_)); }

bool AppendFile::write(std::string_view data) { return write_all(as_handle(handle_), data); }

bool AppendFile::removed() const {
  BY_HANDLE_FILE_INFORMATION info{};
  return regular_ && GetFileInformationByHandle(as_handle(handle_), &info) && info.nNumberOfLinks == 0;
}

bool AppendFile::is_standard_output() const { return same_file(GetStdHandle(STD_OUTPUT_HANDLE), as_handle(handle_)); }

bool write_standard_output(std::string_view data) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE && write_all(out, data);
}

std::tm local_time(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

}  // namespace kb::platform::os
