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
  // a user clearing the log). A reparse point (a symbolic link) is opened
  // itself, not what it leads to.
  constexpr DWORD access = FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES;
  constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  constexpr DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  const auto is_link = [](HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  };
  HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
  bool missing = h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND;
  if (h != INVALID_HANDLE_VALUE && is_link(h)) {
    // The link goes (DeleteFileW removes the link, never its target) and a
    // new file takes its place.
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    if (!DeleteFileW(path.c_str())) throw windows::last_error("cannot open " + path.string());
    replaced_ = "a symbolic link";
    missing = true;
  }
  if (missing) {
    // A new log is the user's alone: made empty and owner-only, then opened.
    try {
      write_owner_only_file(path, {});
    } catch (const std::system_error&) {
    }
    h = CreateFileW(path.c_str(), access, share, nullptr, OPEN_ALWAYS, flags, nullptr);
    if (h != INVALID_HANDLE_VALUE && is_link(h)) {
      CloseHandle(h);
      SetLastError(ERROR_CANT_ACCESS_FILE);
      h = INVALID_HANDLE_VALUE;
    }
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

bool standard_output_is_terminal() {
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
  constexpr DWORD ENABLE_VIRTUAL_TERMINAL_PROCESSING = 0x0004;
#endif
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == nullptr || out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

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
