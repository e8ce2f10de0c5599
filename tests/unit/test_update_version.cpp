// The update check's decisions: which manifest versions count as newer, and
// how a manifest body is read.
#include "desktop/core/update_check.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kb::desktop {
namespace {

struct VersionCase {
  const char* current;
  const char* latest;
  bool newer;
};

TEST(VersionComparison, ComparesPairsAsFarAsTheShorterListReaches) {
  const VersionCase cases[] = {
      {"1.0.0", "1.1", true},       {"1.0.0", "2", true},         {"1.0.0", "1.0.1", true},
      {"1.0.0", "1.0.0", false},    {"1.0.0", "1.0", false},      {"1.0.0", "1.0.0.1", false},
      {"1.0.0", "0.9.9", false},    {"1.0.0", "1", false},        {"1.0.0", "0.99", false},
      {"1.0.0", "1.0.10", true},    {"1.9.0", "1.10.0", true},    {"1.10.0", "1.9.9", false},
      {"2.0", "1.99.99", false},    {"1.0.0", "01.0.1", true},    {"1.0.0", " 1 . 1 ", true},
      {"1.0.0", "+2", true},        {"1.0.0", "-1.5", false},     {"1.0.0", "99999999999999999999", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer_version(c.current, c.latest), c.newer) << c.current << " vs " << c.latest;
  }
}

TEST(VersionComparison, APartThatIsNotAWholeNumberIsAFailure) {
  // Every part is read, even beyond the shorter list.
  for (const char* latest : {"1.0.0-beta", "", "1..0", "1.0.", ".1", "v2", "1.0.0.x", "1,1", "1.5e2", "١.٢"}) {
    EXPECT_THROW(is_newer_version("1.0.0", latest), std::invalid_argument) << '"' << latest << '"';
  }
}

TEST(ManifestParsing, AbsentMembersTakeTheirDefaults) {
  const auto both = parse_manifest(R"({"version": "1.2", "download_url": "https://dl.example/get", "x": 1})",
                                   "https://home.example");
  EXPECT_EQ(both.version, "1.2");
  EXPECT_EQ(both.download_url, "https://dl.example/get");

  const auto none = parse_manifest(" {} \n", "https://home.example");
  EXPECT_EQ(none.version, "1.0.0");
  EXPECT_EQ(none.download_url, "https://home.example");

  const auto text = parse_manifest(R"({"version": "2", "notes": "caf\u00e9 \u00e9t\u00e9"})", "h");
  EXPECT_EQ(text.version, "2");
  EXPECT_EQ(text.download_url, "h");
}

// A manifest of a newer version whose "download_url" is `url`, written as JSON text.
UpdateManifest manifest_with(const std::string& url) {
  return parse_manifest(R"({"version": "2", "download_url": ")" + url + "\"}", "https://home");
}

TEST(ManifestParsing, OnlyAnHttpsWebAddressIsKeptAsTheDownloadPage) {
  for (const char* url : {"https://dl.example/get", "HTTPS://dl.example", "https://dl.example:8443/kb?x=1&y=%20#top",
                          "https://user@dl.example/", "https://192.0.2.7/setup", "https://[2001:db8::1]:443/"}) {
    const auto m = manifest_with(url);
    EXPECT_EQ(m.download_url, url);
    EXPECT_EQ(m.refused_download_url, "");
  }
  // JSON text: \\ is one backslash, \u0001 a control character.
  const char* refused[] = {
      "javascript:alert(1)",     "data:text/html,<script>x</script>",   "file:///etc/passwd",
      "/usr/bin/xterm",          "--help",                               "smb://share.example/setup.exe",
      "steam://run/1",           "http://127.0.0.1:8766/#pin=12345678", "https://",
      "https:///etc/passwd",     "https:dl.example",                     "https://-x/",
      "https://dl.example:port/", "https://dl.example /x",               R"(https://dl.example\\share\\setup.exe)",
      R"(https://dl.example/\u0001)", R"(https://caf\u00e9.example/)",   "https://[::1/",
      " https://dl.example/",    "",
  };
  for (const char* url : refused) {
    const auto m = manifest_with(url);
    EXPECT_EQ(m.download_url, "https://home") << url;
    EXPECT_FALSE(is_web_download_url(m.refused_download_url)) << url;
  }
  EXPECT_EQ(manifest_with("--help").refused_download_url, "--help");
}

TEST(ManifestParsing, BodiesThatCannotBeUnderstoodAreFailures) {
  const char* bodies[] = {
      "",
      "not json",
      "[1, 2]",
      "\"1.1\"",
      "1.1",
      R"({"version": 1.1})",
      R"({"version": null})",
      R"({"version": ["1", "1"]})",
      R"({"version": "2", "download_url": 5})",
      R"({"version": "2", "download_url": null})",
      "{\"version\": \"2\xff\"}",
      "{\"version\": \"2\"} trailing",
      "{\"version\": \"2\",}",
  };
  for (const char* body : bodies) {
    EXPECT_THROW(parse_manifest(body, "h"), std::runtime_error) << body;
  }
}

}  // namespace
}  // namespace kb::desktop
