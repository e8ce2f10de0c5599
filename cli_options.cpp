#include "cli_options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef KB_PROGRAM_VERSION
#error "KB_PROGRAM_VERSION must be the project's version"
#endif

namespace kb::cli {

std::string version_text() {
  return std::string("kelvoro-bridge ") + KB_PROGRAM_VERSION + "\n";
}

std::string usage_text() {
  return "Usage: kelvoro-bridge                  open the window\n"
         "       kelvoro-bridge --no-gui [PORT]  run headless on PORT (default 8766;\n"
         "                                       0 lets the system choose one)\n"
         "       kelvoro-bridge --help | --version\n"
         "Any other first argument opens the window too.\n"
         "\n"
         "Lets a phone on the local network act as mouse, keyboard and power switch for\n"
         "this computer. A client is admitted only with the 8-digit PIN (kept in\n"
         "secret.txt in the current folder) or the admin password set in the window.\n"
         "Headless mode prints the PIN and the pairing code and serves until Ctrl+C.\n"
         "\n"
         "The log is server.log in the data folder: KelvoroBridge in the folder named by\n"
         "APPDATA, or in the home folder when APPDATA is not set.\n"
#ifndef _WIN32
         "More in the manual page kelvoro-bridge(1).\n"
#endif
      ;
}

std::optional<std::string> information_request(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::nullopt;
  if (args[1] == "--help") return usage_text();
  if (args[1] == "--version") return version_text();
  return std::nullopt;
}

bool print_information(const std::string& text) {
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (std::fflush(stdout) == 0 && written) return true;
  const int error = errno;
  std::fprintf(stderr, "kelvoro-bridge: cannot write to standard output: %s\n",
               error != 0 ? std::strerror(error) : "write failed");
  return false;
}

}  // namespace kb::cli
