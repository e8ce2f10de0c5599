#pragma once

// Who may have records written about what they did: one budget of records
// per standing, for the whole process, held against the log files. The log
// itself only formats and writes.

#include "service/peer_budget.h"

#include <string_view>

namespace kb {

// Whom a record is about: a peer that has not authenticated (anyone on the
// network can be one, as often as it likes), or a client that has.
enum class Standing { stranger, client };

// The budgets of records about peers (PeerBudget), one per standing. Records
// about strangers are held to what three log files take many minutes of: a
// burst of 200 and then 4 a second for all strangers together, each record at
// most a few KiB since the values in it are cut.
inline constexpr PeerBudget::Limits STRANGER_RECORDS{
    .burst = 100, .per_second = 10, .total_burst = 200, .total_per_second = 4};
inline constexpr PeerBudget::Limits CLIENT_RECORDS{};

// Whether a record about what the peer at `ip` did may be written now, by the
// process-wide budget of its standing. When records of this address were held
// back before, writes "… N more records about {ip} suppressed" first; the
// counts of addresses that may log again are written at most once a second,
// a few lines however many addresses there are.
bool peer_may_log(std::string_view ip, Standing standing = Standing::stranger);

}  // namespace kb
