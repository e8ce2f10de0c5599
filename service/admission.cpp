#include "service/admission.h"

#include "service/client_session.h"
#include "service/logging.h"

#include <algorithm>
#include <vector>

namespace kb {

Admission::Admission(Limits limits, Cut cut, Record record)
    : limits_(limits), cut_(std::move(cut)), record_(std::move(record)) {
  if (!record_) record_ = [](const std::string& text) { log::warning(text); };
}

std::optional<Admission::Id> Admission::admit(std::string_view ip_text, std::uint16_t port) {
  std::string ip(ip_text);
  const auto it = by_ip_.find(ip);
  const std::size_t from_ip = it == by_ip_.end() ? 0 : it->second.places;
  if (from_ip < limits_.per_address) {
    if (unauthenticated_ >= limits_.in_all) {
      if (const auto oldest = place_to_take(from_ip)) {
        ++cuts_unrecorded_;
        cut(*oldest);
      }
    }
    if (unauthenticated_ < limits_.in_all) {
      ++unauthenticated_;
      ++by_ip_[ip].places;
      const Id id = next_id_++;
      if (cuts_unrecorded_ > 0) record("Making room for a connection from " + Peer{ip, port}.text());
      placed_.emplace(id, std::move(ip));
      return id;
    }
  }
  ++refusals_unrecorded_;
  record("Refusing connection from " + Peer{ip, port}.text() + ": " +
         (from_ip >= limits_.per_address
              ? std::to_string(from_ip) + " unauthenticated connections from that address"
              : std::to_string(unauthenticated_) +
                    " unauthenticated connections in all, none from an address holding more"));
  return std::nullopt;
}

// The oldest connection of the address holding the most places (of the
// oldest such connection when several hold as many), when that is more than
// `from_ip`.
std::optional<Admission::Id> Admission::place_to_take(std::size_t from_ip) const {
  const Holder* largest = nullptr;
  for (const auto& [ip, holder] : by_ip_) {
    if (holder.places <= from_ip || holder.oldest_first.empty()) continue;
    if (!largest || holder.places > largest->places ||
        (holder.places == largest->places && holder.oldest_first.front() < largest->oldest_first.front())) {
      largest = &holder;
    }
  }
  if (!largest) return std::nullopt;
  return largest->oldest_first.front().second;
}

void Admission::cut(Id victim) {
  ended(victim);
  cut_(victim);
}

// One record per few seconds, however fast refusals and cuts come, with the
// counts of those since the last.
void Admission::record(std::string line) {
  const auto now = Clock::now();
  if (last_record_ != Clock::time_point{} && now - last_record_ < limits_.record_every) return;
  last_record_ = now;
  std::vector<std::string> counts;
  if (refusals_unrecorded_ > 0) counts.push_back(std::to_string(refusals_unrecorded_) + " refused");
  if (cuts_unrecorded_ > 0) {
    counts.push_back(std::to_string(cuts_unrecorded_) + " cut to make room for addresses holding fewer");
  }
  if (!counts.empty()) {
    line += " (";
    for (std::size_t i = 0; i < counts.size(); ++i) line += (i ? ", " : "") + counts[i];
    line += " since the last such record)";
  }
  refusals_unrecorded_ = cuts_unrecorded_ = 0;
  record_(line);
}

void Admission::hold(Id id) {
  const auto placed = placed_.find(id);
  if (placed == placed_.end()) return;
  const auto it = by_ip_.find(placed->second);
  if (it != by_ip_.end()) it->second.oldest_first.emplace_back(Clock::now(), id);
}

void Admission::release(Id id) {
  const auto placed = placed_.find(id);
  if (placed == placed_.end()) return;
  const std::string ip = std::move(placed->second);
  placed_.erase(placed);
  --unauthenticated_;
  const auto it = by_ip_.find(ip);
  if (it == by_ip_.end()) return;
  auto& order = it->second.oldest_first;
  const auto at = std::find_if(order.begin(), order.end(), [&](const auto& entry) { return entry.second == id; });
  if (at != order.end()) order.erase(at);
  if (--it->second.places == 0) by_ip_.erase(it);
}

bool Admission::closing_began(Id id) {
  if (!holds_place(id)) return false;
  release(id);
  // Those that ended meanwhile need not wait at the front.
  while (!closing_order_.empty() && closing_.count(closing_order_.front()) == 0) closing_order_.pop_front();
  closing_.insert(id);
  closing_order_.push_back(id);
  while (closing_.size() > limits_.in_all && !closing_order_.empty()) {
    const Id oldest = closing_order_.front();
    closing_order_.pop_front();
    if (closing_.count(oldest) > 0) cut(oldest);
  }
  return true;
}

void Admission::ended(Id id) {
  release(id);
  closing_.erase(id);
}

}  // namespace kb
