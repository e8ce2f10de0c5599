#pragma once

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

// Runs `sweep` on the console's thread within a second or so, and again a
// second later for as long as it returns true: how records that must wait
// (the counts of records held back, say) get written when nothing else is
// logged. The last sweep asked for is the one that runs.
using Sweep = bool (*)();
void sweep_later(Sweep sweep);

}  // namespace kb::log
