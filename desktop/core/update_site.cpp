// Where the update check asks. Built twice: the program's copy knows only the
// site set in the build; the tests' copy (KB_UPDATE_SITE_FROM_ENV) also reads
// KB_UPDATE_BASE_URL and KB_UPDATE_CA_FILE, so the tests can point it at their
// own HTTPS server and authority.
#include "desktop/build_info.h"
#include "desktop/core/update_check.h"

#include <cstdlib>
#include <string>

namespace kb::desktop {

UpdateSite update_site() {
  std::string base = UPDATE_BASE_URL;
  std::string extra_ca_file;
#ifdef KB_UPDATE_SITE_FROM_ENV
  if (const char* v = std::getenv("KB_UPDATE_BASE_URL"); v && *v) base = v;
  if (const char* v = std::getenv("KB_UPDATE_CA_FILE")) extra_ca_file = v;
#endif
  std::string root = base;
  while (!root.empty() && root.back() == '/') root.pop_back();
  return {root + "/version.json", base, extra_ca_file};
}

}  // namespace kb::desktop
