#include "service/paired_devices.h"

#include "service/logging.h"
#include "platform/os/files.h"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>

namespace kb {
namespace json = boost::json;

namespace {

constexpr std::size_t MAX_FILE_BYTES = 256 * 1024;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A name to show: no control characters, at most MAX_NAME_CHARS characters,
// "Browser" when nothing is left.
std::string clean_name(std::string_view name) {
  std::string out;
  std::size_t chars = 0;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) continue;
    const bool starts_char = (byte & 0xc0) != 0x80;  // the text is UTF-8 (JSON read it)
    if (starts_char && ++chars > PairedDevices::MAX_NAME_CHARS) break;
    out.push_back(c);
  }
  return out.empty() ? "Browser" : out;
}

}  // namespace

PairedDevices::PairedDevices(std::filesystem::path file) : file_(std::move(file)) {
  std::lock_guard g(lock_);
  reload_if_changed();
}

// The file as another process may have left it (--forget-devices, or its
// removal by hand): read again whenever it appeared, went, or changed since
// this object last read or wrote it. A missing file is an empty list.
void PairedDevices::reload_if_changed() const {
  std::error_code ec;
  const bool exists = std::filesystem::exists(file_, ec);
  const auto stamp = exists ? std::filesystem::last_write_time(file_, ec) : std::filesystem::file_time_type{};
  if (read_once_ && exists == known_exists_ && stamp == known_stamp_) return;
  read_once_ = true;
  known_exists_ = exists;
  known_stamp_ = stamp;
  entries_.clear();
  if (!exists) return;
  try {
    const auto text = platform::os::read_small_regular_file(file_, MAX_FILE_BYTES);
    if (!text) return;
    const json::value document = json::parse(*text);
    for (const auto& v : document.at("devices").as_array()) {
      const auto& o = v.as_object();
      auto verifier = seal::from_hex(o.at("verifier").as_string());
      if (!verifier || verifier->size() != 32) continue;
      entries_.push_back({{std::string(o.at("id").as_string()), clean_name(o.at("name").as_string()),
                           o.at("paired").to_number<std::int64_t>(), o.at("last_seen").to_number<std::int64_t>()},
                          std::move(*verifier)});
    }
  } catch (const std::exception& e) {
    entries_.clear();
    log::error("Could not read the paired devices from " + file_.string() + ": " + e.what());
  }
}

void PairedDevices::save() const {
  json::array devices;
  for (const auto& e : entries_) {
    devices.push_back({{"id", e.device.id}, {"name", e.device.name}, {"paired", e.device.paired},
                       {"last_seen", e.device.last_seen}, {"verifier", seal::to_hex(e.verifier)}});
  }
  platform::os::write_owner_only_file(file_, json::serialize(json::object{{"devices", std::move(devices)}}));
  std::error_code ec;
  known_exists_ = true;
  known_stamp_ = std::filesystem::last_write_time(file_, ec);
}

PairedDevices::Pairing PairedDevices::pair(std::string_view name) {
  Pairing pairing{seal::to_hex(seal::random_bytes(8)), seal::to_hex(seal::random_bytes(32))};
  const auto now = now_seconds();
  std::lock_guard g(lock_);
  reload_if_changed();
  if (entries_.size() >= MAX_DEVICES) {
    entries_.erase(std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      return a.device.last_seen < b.device.last_seen;
    }));
  }
  entries_.push_back({{pairing.id, clean_name(name), now, now}, seal::password_scalar(pairing.key)});
  save();
  return pairing;
}

std::optional<seal::Bytes> PairedDevices::verifier(const std::string& id) const {
  std::lock_guard g(lock_);
  reload_if_changed();
  for (const auto& e : entries_) {
    if (e.device.id == id) return e.verifier;
  }
  return std::nullopt;
}

void PairedDevices::seen(const std::string& id) {
  std::lock_guard g(lock_);
  reload_if_changed();
  for (auto& e : entries_) {
    if (e.device.id != id) continue;
    e.device.last_seen = now_seconds();
    try {
      save();
    } catch (const std::exception& ex) {
      log::error(std::string("Could not write the paired devices: ") + ex.what());
    }
  }
}

std::vector<PairedDevices::Device> PairedDevices::list() const {
  std::lock_guard g(lock_);
  reload_if_changed();
  std::vector<Device> out;
  for (const auto& e : entries_) out.push_back(e.device);
  return out;
}

bool PairedDevices::forget(const std::string& id) {
  std::lock_guard g(lock_);
  reload_if_changed();
  const auto n = std::erase_if(entries_, [&](const Entry& e) { return e.device.id == id; });
  if (n) save();
  return n > 0;
}

std::size_t PairedDevices::forget_all() {
  std::lock_guard g(lock_);
  reload_if_changed();
  const std::size_t n = entries_.size();
  entries_.clear();
  std::error_code ec;
  std::filesystem::remove(file_, ec);
  if (ec) {
    save();  // cannot remove it: an empty list then
  } else {
    known_exists_ = false;
  }
  return n;
}

}  // namespace kb
