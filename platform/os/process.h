#pragma once

#include <string>
#include <vector>

namespace kb::platform::os {

// Process-wide settings made first thing in main: a reader of standard output
// or a peer that goes away must not end the process (SIGPIPE ignored), and the
// console shows UTF-8 (Windows).
void prepare_process();

// The command line as UTF-8 texts, argv[0] first. On Windows they are taken
// from the wide command line, so that arguments outside the code page survive.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace kb::platform::os
