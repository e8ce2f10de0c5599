#pragma once

// The browser pages that have paired: each signs in again through the sealed
// exchange with a key of its own instead of the PIN. The list lives in one
// file of the data folder, owner-only (0600) like secret.txt, rewritten whole
// on every change, and read again when another process changed or removed
// it (kelvoro-bridge --forget-devices). It keeps, per device, the exchange's password scalar of
// its key, not the key itself; that value is still enough to sign in as the
// device, which is why the file is the owner's alone. Deleting the file
// forgets every device. Regenerating the PIN forgets none.

#include "seal/seal.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kb {

class PairedDevices {
 public:
  struct Device {
    std::string id;
    std::string name;         // what the page sent, cut and cleaned
    std::int64_t paired = 0;  // seconds since 1970 (UTC)
    std::int64_t last_seen = 0;
  };
  struct Pairing {
    std::string id;
    std::string key;  // for the page alone; the bridge keeps only what verifies it
  };

  static constexpr std::size_t MAX_DEVICES = 32;
  static constexpr std::size_t MAX_NAME_CHARS = 64;
  static constexpr const char* FILE_NAME = "paired_devices.json";

  // Reads `file` (a missing or unreadable one is an empty list; what it
  // cannot read is logged once and replaced on the next change).
  explicit PairedDevices(std::filesystem::path file);

  // A new device called `name`. With MAX_DEVICES paired already, the one
  // seen longest ago is forgotten first. Throws when the file cannot be written.
  Pairing pair(std::string_view name);
  // What a device's key verifies against, or none for a device not paired.
  std::optional<seal::Bytes> verifier(const std::string& id) const;
  // The device signed in just now.
  void seen(const std::string& id);
  std::vector<Device> list() const;
  bool forget(const std::string& id);
  // Forgets every device; how many there were.
  std::size_t forget_all();

  const std::filesystem::path& file() const { return file_; }

 private:
  struct Entry {
    Device device;
    seal::Bytes verifier;
  };
  void reload_if_changed() const;
  void save() const;

  std::filesystem::path file_;
  mutable std::mutex lock_;
  mutable std::vector<Entry> entries_;
  // What the file was when last read or written here.
  mutable bool read_once_ = false;
  mutable bool known_exists_ = false;
  mutable std::filesystem::file_time_type known_stamp_{};
};

}  // namespace kb
