#include "service/record_budget.h"

#include "service/logging.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kb {
namespace {

// The process's one pair of budgets: every record about a peer, from any
// server or thread, counts against the same log files.
struct RecordBudgets {
  std::mutex m;
  PeerBudget strangers{STRANGER_RECORDS};
  PeerBudget clients{CLIENT_RECORDS};
};

// Never destroyed: the log's console thread may still sweep while the
// process ends.
RecordBudgets& the_budgets() {
  static auto* budgets = new RecordBudgets;
  return *budgets;
}

std::string held_text(std::string_view ip, std::uint64_t n) {
  return "\u2026 " + std::to_string(n) + " more records about " + std::string(ip) + " suppressed";
}

// Writes the counts of the addresses that may log again; true while some
// are still held back.
bool sweep() {
  RecordBudgets& b = the_budgets();
  std::vector<std::pair<std::string, std::uint64_t>> held;
  bool more;
  {
    std::lock_guard l(b.m);
    const auto now = PeerBudget::Clock::now();
    held = b.strangers.take_held(now);
    for (auto& entry : b.clients.take_held(now)) held.push_back(std::move(entry));
    more = b.strangers.has_held() || b.clients.has_held();
  }
  for (const auto& [ip, n] : held) log::warning(held_text(ip, n));
  return more;
}

}  // namespace

bool peer_may_log(std::string_view ip, Standing standing) {
  RecordBudgets& b = the_budgets();
  std::uint64_t held = 0;
  bool admitted;
  {
    std::lock_guard l(b.m);
    PeerBudget& budget = standing == Standing::client ? b.clients : b.strangers;
    admitted = budget.admit(ip, PeerBudget::Clock::now(), held);
  }
  if (!admitted) log::sweep_later(sweep);
  if (held > 0) log::warning(held_text(ip, held));
  return admitted;
}

}  // namespace kb
