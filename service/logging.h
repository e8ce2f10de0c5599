#pragma once

#include "service/peer_budget.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kb::log {

// Creates the data folder (kb::data_folder()) and returns where the log file goes: server.log in the
// data folder, or server.log in the working directory when the folder cannot be
// created.
std::filesystem::path prepare_log_file();

// The log file is capped by rotation: when server.log would grow beyond
// LOG_FILE_BYTES it becomes server.1.log (server.1.log becomes server.2.log,
// and so on; the oldest of LOG_PREDECESSORS is dropped), so the log takes at
// most (1 + LOG_PREDECESSORS) * LOG_FILE_BYTES.
inline constexpr std::uint64_t LOG_FILE_BYTES = 5 << 20;
inline constexpr int LOG_PREDECESSORS = 3;
// Console text waiting to be written beyond this is dropped from the console.
inline constexpr std::size_t CONSOLE_BACKLOG_BYTES = 256 << 10;

// Opens the log: records of INFO and above go to standard output and, appended,
// to the file. The file is written by the thread that makes the record, before
// the call returns; standard output is written by a thread of its own, so a
// console that does not read never holds up the caller: what it cannot take
// (more than CONSOLE_BACKLOG_BYTES waiting) is dropped from the console only,
// and the number dropped is shown there once it has caught up. The file is
// created owner-only (0600); a file or folder removed while running is created
// again at the next record (its presence is checked at most every 50 ms, so the
// records of the first moment after the removal may be lost). Throws when the
// file cannot be opened.
void setup(const std::filesystem::path& log_file);

// Standard output only, for tests and tools that have no log file.
void setup_console_only();

// Waits until the console has written what it was given, for at most
// `timeout`. The file needs no flushing.
void flush(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

void debug(std::string_view message);
void info(std::string_view message);
void warning(std::string_view message);
void error(std::string_view message);
// An ERROR record followed by details on the line after it.
void error_with_details(std::string_view message, std::string_view details);

// An INFO record on standard output only (never in the log file, and not at
// all when standard output is the log file itself).
void console_info(std::string_view message);

// Text of the program's own on standard output only, as it stands (no record
// line around it, no escapes; a terminal's colours may be set), in its turn
// among the records. Never in the log file.
void console_text(std::string_view text);

// Every record is one line: control characters in a message are written as
// escapes (\n, \x1b, ...), and a message longer than RECORD_CHARS characters
// is cut.
inline constexpr std::size_t RECORD_CHARS = 4096;

// Whom a record is about: a peer that has not authenticated (anyone on the
// network can be one, as often as it likes), a peer whose "AUTH" has just
// been accepted or refused, or a client that has authenticated.
enum class Standing { stranger, authenticating, client };

// The budgets of records about peers (service/peer_budget.h), one per
// standing. Records about strangers are held to what three log files take
// many minutes of: a burst of 200 and then 4 a second for all strangers
// together, each record at most a few KiB since the values in it are cut.
inline constexpr PeerBudget::Limits STRANGER_RECORDS{
    .burst = 100, .per_second = 10, .total_burst = 200, .total_per_second = 4};
// The outcomes of "AUTH"s: refusals are few by themselves (the throttle
// evaluates at most 10 wrong ones a second from all addresses together), so
// each is written, with its address, whatever else strangers or clients do:
// a budget of their own, with room to spare.
inline constexpr PeerBudget::Limits AUTH_RECORDS{
    .burst = 20, .per_second = 10, .total_burst = 40, .total_per_second = 20};
// Clients with the PIN: a record for every key, but a flood of messages
// (4 KiB at most a record, values cut) takes the log files tens of minutes
// to fill, so what came before it stays.
inline constexpr PeerBudget::Limits CLIENT_RECORDS{
    .burst = 100, .per_second = 10, .total_burst = 200, .total_per_second = 20};

// Whether a record about what the peer at `ip` did may be written now, by the
// process-wide budget of its standing. When records of this address were held
// back before, writes "… N more records about {ip} suppressed" first; the
// counts of addresses that may log again are written at most once a second,
// a few lines however many addresses there are.
bool peer_may_log(std::string_view ip, Standing standing = Standing::stranger);

}  // namespace kb::log
