#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kb::platform::os {

// Process-wide settings made first thing in main: standard input, output and
// error that are closed are held open on the null device (else the first
// files opened would take their places, and the console would write into the
// log); a reader of standard output or a peer that goes away must not end the
// process (SIGPIPE ignored); the console shows UTF-8 (Windows).
void prepare_process();

// Lets the process hold as many descriptors as the system allows it (each
// connection costs one): the soft limit raised to the hard one. Nothing to do
// on Windows.
void raise_descriptor_limit();

// The command line as UTF-8 texts, argv[0] first. On Windows they are taken
// from the wide command line, so that arguments outside the code page survive.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Replaces the running process with the program at `program`, given `args`
// (argv[0] first) and the same environment and descriptors. Returns only on
// failure, with its description. POSIX only.
std::string replace_process(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace kb::platform::os
