#pragma once

#include "desktop/build_info.h"
#include "desktop/desktop_seam.h"
#include "desktop/palette.h"

#include <string>
#include <string_view>

class QWidget;

namespace kb::desktop {

inline constexpr const char* UPDATE_USER_AGENT = "KelvoroClient/1.0";
inline constexpr int UPDATE_TIMEOUT_MS = 5000;

// Where the check looks: the maker's web site, a setting of the build (the
// tests' build may also take it from the environment, see update_site.cpp).
struct UpdateSite {
  std::string manifest_url;   // {base}/version.json
  std::string home_page;      // the default download page
  std::string extra_ca_file;  // empty: the system's authorities only
};
UpdateSite update_site();

// What the manifest says, with the defaults filled in for absent members.
struct UpdateManifest {
  std::string version;
  std::string download_url;
};

// Reads the body of "/version.json": UTF-8 JSON holding an object whose
// "version" and "download_url" are texts when present. Throws
// std::runtime_error with a readable description otherwise.
UpdateManifest parse_manifest(std::string_view body, std::string_view home_page);

// True when `latest` is a newer version than `current`. Both are split at
// "."; every part must be a whole number (else std::invalid_argument). The
// parts are compared pair by pair as far as the shorter list reaches; what the
// longer list holds beyond that does not count.
bool is_newer_version(std::string_view current, std::string_view latest);

// Opens the waiting popup over `main_window`, sends the request and returns;
// the reply's outcome closes the popup and shows its dialog. Everything runs
// on the UI thread; the request goes with the main window if that closes
// first. Dialogs and the browser go through `seam`, which must outlive the
// check.
void check_for_updates(QWidget* main_window, const Palette& palette, DesktopSeam& seam);

// The newer-version question; on yes, opens `download_url` in the browser. UI thread.
void prompt_update(QWidget* main_window, DesktopSeam& seam, const std::string& latest_version,
                   const std::string& download_url);

}  // namespace kb::desktop
