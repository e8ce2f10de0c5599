#pragma once

#include <filesystem>
#include <string_view>

namespace kb::log {

// The data folder: $APPDATA/KelvoroBridge, or ~/KelvoroBridge when APPDATA is
// unset; when APPDATA is set but empty, "KelvoroBridge" relative to the working
// directory.
std::filesystem::path data_folder();

// Creates the data folder and returns where the log file goes: server.log in the
// data folder, or server.log in the working directory when the folder cannot be
// created.
std::filesystem::path prepare_log_file();

// Opens the log: records of INFO and above go to standard output and, appended,
// to the file, each written out the moment it is made. Throws when the file
// cannot be opened.
void setup(const std::filesystem::path& log_file);

// Standard output only, for tests and tools that have no log file.
void setup_console_only();

void debug(std::string_view message);
void info(std::string_view message);
void warning(std::string_view message);
void error(std::string_view message);
// An ERROR record followed by details on the lines after it.
void error_with_details(std::string_view message, std::string_view details);

// An INFO record on standard output only (never in the log file).
void console_info(std::string_view message);

}  // namespace kb::log
