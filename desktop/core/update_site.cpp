// Where the update check asks.
#include "desktop/build_info.h"
#include "desktop/core/update_check.h"

#include <string>

namespace kb::desktop {

UpdateSite update_site_at(const std::string& base, const std::string& extra_ca_file) {
  std::string root = base;
  while (!root.empty() && root.back() == '/') root.pop_back();
  return {root + "/version.json", base, extra_ca_file};
}

UpdateSite built_in_update_site() { return update_site_at(UPDATE_BASE_URL, {}); }

}  // namespace kb::desktop
