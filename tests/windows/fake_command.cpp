// Stands in for a system command (shutdown.exe, rundll32.exe) in the power
// tests: appends its own name and arguments, one line, to the file named by
// KB_FAKE_LOG, and succeeds.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* log = std::getenv("KB_FAKE_LOG");
  if (log == nullptr) return 3;
  std::string line = argv[0];
  const auto slash = line.find_last_of("\\/");
  if (slash != std::string::npos) line.erase(0, slash + 1);
  if (line.size() > 4 && (line.ends_with(".exe") || line.ends_with(".EXE"))) line.resize(line.size() - 4);
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  FILE* f = std::fopen(log, "a");
  if (f == nullptr) return 4;
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
  return 0;
}
