#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kb::platform::portal {

// The file that keeps a portal's restore token, with which a portal that can
// remember the user's consent (version 2 and later) starts the next session
// without asking again. The token stands for that consent: the file is
// readable by the current user alone.
class RestoreTokenFile {
 public:
  // Replaces a file whole with bytes, owner only (platform/os/files.h);
  // throws std::system_error.
  using Write = std::function<void(const std::filesystem::path& path, std::string_view bytes)>;
  // Writes one warning record to the program's log.
  using Warn = std::function<void(std::string_view text)>;

  // An empty `path` keeps nothing.
  RestoreTokenFile(std::filesystem::path path, Write write, Warn warn);

  bool enabled() const { return !path_.empty(); }
  // The token kept, or empty text when there is none.
  std::string load() const;
  // A token that cannot be written costs one warning record and nothing else:
  // the session it came with goes on, and the next start asks the user again.
  void save(std::string_view token) const;

 private:
  std::filesystem::path path_;
  Write write_;
  Warn warn_;
};

}  // namespace kb::platform::portal
