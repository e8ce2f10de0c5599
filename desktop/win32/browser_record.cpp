// The tests' program: the browser is a file. Each URL opened becomes one line
// of the file that KB_BROWSER_RECORD names; without it, opening fails.
#include "desktop/win32/win32_seam.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace kb::win32 {

void open_in_browser(const std::string& url) {
  const char* record = std::getenv("KB_BROWSER_RECORD");
  if (record == nullptr || *record == '\0') throw std::runtime_error("no browser: KB_BROWSER_RECORD is not set");
  std::FILE* f = std::fopen(record, "ab");
  if (f == nullptr) throw std::runtime_error(std::string("cannot open ") + record);
  std::fprintf(f, "%s\n", url.c_str());
  std::fclose(f);
}

}  // namespace kb::win32
