#pragma once

// Who may hold one of the places of connections not yet authenticated. Works
// on names of connections (Id), not on sockets: what a cut does to the
// connection is handed in. Used on the server's loop thread only.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kb {

// The places of connections not yet authenticated, per address and in all.
// When every place is taken, a connection from an address holding fewer than
// the address that holds the most takes the place of that address's oldest
// connection, which is cut: no set of addresses holds every place against a
// newcomer, the owner's client included. Refusals and cuts are written down
// at most once per few seconds.
//
// A connection gives its place back when it authenticates, when it ends, or
// when our closing handshake with it begins: a peer that never answers a
// close keeps nobody out meanwhile. Those closing without a place are
// counted, and beyond as many as there are places the oldest is cut without
// waiting for its answer, so a crowd that never answers a close holds no more
// sockets than it holds places.
class Admission {
 public:
  using Id = std::uint64_t;
  using Clock = std::chrono::steady_clock;
  struct Limits {
    std::size_t per_address = 16;
    std::size_t in_all = 256;
    // Refusals and cuts are written down at most this often.
    Clock::duration record_every = std::chrono::seconds(10);
  };
  // Ends the connection named at once, without a closing handshake. Its
  // place is already given back when this is called.
  using Cut = std::function<void(Id)>;
  using Record = std::function<void(const std::string&)>;

  // `record` writes a refusal or a cut down; by default as a WARNING record.
  Admission(Limits limits, Cut cut, Record record = {});

  // Takes a place for one more unauthenticated connection from the peer, and
  // names it, or refuses it (nullopt). A place may cut another connection.
  std::optional<Id> admit(std::string_view ip, std::uint16_t port);
  // The connection admitted as `id` has started: from now on it may be cut
  // to make room, after those of its address that started before it.
  void hold(Id id);
  // Gives the place of `id` back (nothing when it holds none).
  void release(Id id);
  // Our closing handshake with `id` begins: a place it holds is given back,
  // and it is counted among those closing without one. False when it held
  // no place.
  bool closing_began(Id id);
  // `id` has ended: whatever it held is forgotten.
  void ended(Id id);

  bool holds_place(Id id) const { return placed_.count(id) > 0; }
  std::size_t unauthenticated() const { return unauthenticated_; }
  std::size_t closing_without_place() const { return closing_.size(); }

 private:
  struct Holder {
    std::size_t places = 0;
    std::deque<std::pair<Clock::time_point, Id>> oldest_first;  // those that hold() named
  };
  // The connection whose place a newcomer from an address holding `from_ip`
  // places may take.
  std::optional<Id> place_to_take(std::size_t from_ip) const;
  // Gives back and forgets `victim` before cutting it.
  void cut(Id victim);
  void record(std::string text);

  Limits limits_;
  Cut cut_;
  Record record_;
  Id next_id_ = 1;
  std::size_t unauthenticated_ = 0;
  std::unordered_map<Id, std::string> placed_;  // the address of each that holds a place
  std::unordered_map<std::string, Holder> by_ip_;
  std::unordered_set<Id> closing_;
  std::deque<Id> closing_order_;  // oldest first; ids no longer closing are skipped
  Clock::time_point last_record_{};
  std::size_t refusals_unrecorded_ = 0;
  std::size_t cuts_unrecorded_ = 0;
};

}  // namespace kb
