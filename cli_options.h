#pragma once

// The two arguments that only print something: --help and --version. They
// are looked at before anything else starts (no log, no data folder, no
// window), and only as the first argument; every other command line chooses
// a mode as before.

#include <optional>
#include <string>
#include <vector>

namespace kb::cli {

// The version line, "kelvoro-bridge 1.0.0".
std::string version_text();

// The short usage shown by --help.
std::string usage_text();

// What to print on standard output when the first argument is "--help" or
// "--version"; nullopt for every other command line.
std::optional<std::string> information_request(const std::vector<std::string>& args);

// Writes `text` to standard output. False, with a message on standard error,
// when it could not be written (a full disk, a closed pipe).
bool print_information(const std::string& text);

}  // namespace kb::cli
