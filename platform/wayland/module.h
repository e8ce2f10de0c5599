#pragma once

// The entry point of kelvoro-bridge-wayland.so, the module that holds the
// Wayland input backends (D-Bus and Wayland client libraries). The program
// loads it only on a Wayland session, so an X11 session maps none of it.
//
// The module takes no symbol from the program: what it needs of the program
// is handed to its entry point as a WaylandHost, and what it offers comes back
// as a WaylandModule. Program and module are built together, with the same
// compiler and standard library, so C++ types and exceptions cross between
// them.

#include "platform/input_synthesizer.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#define KB_WAYLAND_MODULE_NAME "kelvoro-bridge-wayland.so"
#define KB_WAYLAND_ENTRY "kb_wayland_entry"

namespace kb::platform {

enum class WaylandBackend : int { none = 0, portal = 1, wlroots = 2 };

// What the program lends the module. It outlives the module's every use.
class WaylandHost {
 public:
  // Where a backend may keep what it needs across runs (the portal's restore
  // token); empty for nowhere.
  virtual std::filesystem::path state_folder() const = 0;
  // Replaces `path` whole with `bytes`, readable by the current user alone
  // (platform/os/files.h); throws std::system_error.
  virtual void write_owner_only_file(const std::filesystem::path& path, std::string_view bytes) const = 0;
  // Writes one warning record to the program's log.
  virtual void warn(std::string_view text) const = 0;

 protected:
  ~WaylandHost() = default;
};

// What the module offers. It lives until the process ends.
class WaylandModule {
 public:
  struct Choice {
    WaylandBackend backend = WaylandBackend::none;
    std::string description;  // the backend that fits this session, or why none does
  };
  // Which backend this session offers. Never throws.
  virtual Choice probe() = 0;
  // A new synthesizer of the backend probe() chose. Never null and never
  // throws: a backend that cannot start gives one whose calls fail with the
  // reason.
  virtual std::unique_ptr<InputSynthesizer> create(WaylandBackend backend) = 0;

 protected:
  ~WaylandModule() = default;
};

}  // namespace kb::platform

extern "C" {
// The module's one entry point: the module keeps `host` for all it does.
using kb_wayland_entry_fn = kb::platform::WaylandModule*(const kb::platform::WaylandHost* host);
}
