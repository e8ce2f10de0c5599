#pragma once

// The tests' update site: KB_UPDATE_BASE_URL, when set, replaces the built-in
// base URL, and KB_UPDATE_CA_FILE names one more authority to trust. The
// program never reads them; a test hands this to the controller instead of
// the built-in site.

#include "desktop/core/update_check.h"

#include <cstdlib>
#include <string>

namespace kb::test {

inline desktop::UpdateSite update_site_from_environment() {
  const desktop::UpdateSite built_in = desktop::built_in_update_site();
  const char* base = std::getenv("KB_UPDATE_BASE_URL");
  const char* ca = std::getenv("KB_UPDATE_CA_FILE");
  return desktop::update_site_at(base && *base ? std::string(base) : built_in.home_page, ca ? ca : "");
}

}  // namespace kb::test
