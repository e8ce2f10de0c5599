#pragma once

#include "desktop/core/desktop_seam.h"

#include <functional>
#include <string>
#include <string_view>

namespace kb::desktop {

inline constexpr const char* UPDATE_USER_AGENT = "KelvoroClient/1.0";
inline constexpr int UPDATE_TIMEOUT_MS = 5000;

// Where the check looks: the maker's web site, a setting of the build.
struct UpdateSite {
  std::string manifest_url;   // {base}/version.json
  std::string home_page;      // the default download page
  std::string extra_ca_file;  // empty: the system's authorities only
};
// The site at `base` (its trailing slashes dropped for the manifest's URL).
UpdateSite update_site_at(const std::string& base, const std::string& extra_ca_file);
// The site set in the build, the program's only one.
UpdateSite built_in_update_site();
// Where the controller asks, once per check: the program's main hands it
// built_in_update_site; a test program may hand it a site of its own.
using UpdateSiteSource = std::function<UpdateSite()>;

// The request for the manifest: GET with the client's User-Agent and the
// time-out. Throws std::runtime_error when the address is not https.
HttpsRequest manifest_request(const UpdateSite& site);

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

// The dialogs of the check (French, unlike the rest of the window).
struct UpdateDialog {
  enum Kind { none, question, info, error };
  Kind kind = none;
  std::string title;
  std::string message;
  std::string download_url;  // for the question: what yes opens
  std::string latest_version;  // for the question: the manifest's version
  bool operator==(const UpdateDialog&) const = default;
};
// The popup's title and text while the request runs.
inline constexpr const char* UPDATE_POPUP_TITLE = "Mise à jour";
inline constexpr const char* UPDATE_POPUP_TEXT = "Recherche de mises à jour en cours...";

// Which dialog a finished request leads to, against the running version
// `current`: the question for a newer version, the information for none,
// the connection error for any failure (its description in `failure`).
UpdateDialog update_outcome(const HttpsReply& reply, std::string_view current, std::string_view home_page,
                            std::string* failure);

// The newer-version question for `latest_version`, whose yes opens `download_url`.
UpdateDialog newer_version_question(const std::string& latest_version, const std::string& download_url);

}  // namespace kb::desktop
