#include "platform/os/files.h"
#include "platform/os/random.h"
#include "platform/windows/win32.h"

#include <aclapi.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace kb::platform::os {
namespace {

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The current user's SID, inside the buffer that holds it.
std::vector<unsigned char> current_user(const std::filesystem::path& path) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) throw windows::last_error(path.string());
  const Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    throw windows::last_error(path.string());
  }
  return buffer;
}

// An access list that grants the user everything and nobody else anything.
std::vector<unsigned char> owner_only_acl(PSID user, const std::filesystem::path& path) {
  const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user);
  std::vector<unsigned char> buffer(size);
  auto* acl = reinterpret_cast<PACL>(buffer.data());
  if (!InitializeAcl(acl, size, ACL_REVISION) || !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, user)) {
    throw windows::last_error(path.string());
  }
  return buffer;
}

}  // namespace

void write_owner_only_file(const std::filesystem::path& path, std::string_view bytes) {
  const auto token_user = current_user(path);
  PSID user = reinterpret_cast<const TOKEN_USER*>(token_user.data())->User.Sid;
  auto acl_buffer = owner_only_acl(user, path);
  SECURITY_DESCRIPTOR sd;
  InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(acl_buffer.data()), FALSE);
  SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);  // nothing inherited
  SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};

  // A new file beside the target, so that a rename can replace it whole.
  unsigned char tag[8];
  random_bytes(tag, sizeof tag);
  std::wstring temp = path.wstring() + L".";
  for (unsigned char b : tag) temp += L"0123456789abcdef"[b % 16];
  HANDLE raw = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) throw windows::last_error(path.string());
  Handle file(raw);
  const auto fail = [&] {
    const auto e = windows::last_error(path.string());
    file.reset();
    DeleteFileW(temp.c_str());
    throw e;
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (!WriteFile(file.get(), bytes.data() + done, chunk, &n, nullptr)) fail();
    done += n;
  }
  if (!FlushFileBuffers(file.get())) fail();
  file.reset();
  if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) fail();
}

std::optional<std::string> read_small_regular_file(const std::filesystem::path& path, std::size_t limit) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw windows::last_error(path.string());
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return std::nullopt;
  HANDLE raw = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw windows::last_error(path.string());
  }
  const Handle file(raw);
  LARGE_INTEGER size{};
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(raw) != FILE_TYPE_DISK || !GetFileSizeEx(raw, &size) ||
      static_cast<std::uint64_t>(size.QuadPart) > limit || !GetFileInformationByHandle(raw, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks != 1) {
    return std::nullopt;
  }
  // The file may grow while it is read: one byte more than allowed tells.
  std::string bytes(limit + 1, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!ReadFile(raw, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr)) {
      throw windows::last_error(path.string());
    }
    if (n == 0) break;
    done += n;
  }
  if (done > limit) return std::nullopt;
  bytes.resize(done);
  return bytes;
}

}  // namespace kb::platform::os
