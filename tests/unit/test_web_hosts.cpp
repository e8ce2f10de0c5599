// Which Host and Origin headers the page and the WebSocket upgrade are
// answered for.
#include "service/web_page.h"

#include <gtest/gtest.h>

namespace kb::web {
namespace {

TEST(WebHosts, OnlyAddressesLocalhostAndThisMachinesNameAreOwnHosts) {
  const struct {
    const char* host;
    bool own;
  } cases[] = {
      {"192.168.1.50:8766", true},  {"192.168.1.50", true},       {"0.0.0.0", true},
      {"255.255.255.255:1", true},  {"localhost:8766", true},     {"LocalHost", true},
      {"desk:8766", true},          {"DESK", true},               {"desk.local:8766", true},
      {"Desk.LOCAL", true},         {"evil.example:8766", false}, {"evil.example", false},
      {"desk.example", false},      {"xdesk", false},             {"desk.local.evil", false},
      {"a.localhost", false},       {"localhost.", false},        {"[::1]:8766", false},
      {"::1", false},               {"1.2.3.256", false},         {"1.2.3", false},
      {"1.2.3.4.5", false},         {"1234", false},              {"1.2.3.4:", false},
      {"1.2.3.4:65536", false},     {"1.2.3.4:123456", false},    {":8766", false},
      {"", false},                  {"desk:80:80", false},        {"1..2.3", false},
      {"desk; script-src *", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_own_host(c.host, "desk"), c.own) << c.host;
  }
  EXPECT_FALSE(is_own_host("desk", "")) << "no name known: addresses and localhost only";
  EXPECT_TRUE(is_own_host("127.0.0.1:1", ""));
}

TEST(WebHosts, AnOriginMatchesOnlyTheSchemeHostAndPortOfTheRequest) {
  const struct {
    const char* origin;
    const char* host;
    bool matches;
  } cases[] = {
      {"http://192.168.1.50:8766", "192.168.1.50:8766", true},
      {"http://LOCALHOST:8766", "localhost:8766", true},
      {"http://desk.local:8766", "Desk.Local:8766", true},
      {"http://192.168.1.50", "192.168.1.50:80", true},
      {"http://192.168.1.50:80", "192.168.1.50", true},
      {"HTTP://192.168.1.50:8766", "192.168.1.50:8766", true},
      {"http://evil.example", "192.168.1.50:8766", false},
      {"http://evil.example:8766", "192.168.1.50:8766", false},
      {"http://192.168.1.50:8767", "192.168.1.50:8766", false},
      {"http://192.168.1.50", "192.168.1.50:8766", false},
      {"https://192.168.1.50:8766", "192.168.1.50:8766", false},
      {"ws://192.168.1.50:8766", "192.168.1.50:8766", false},
      {"http://192.168.1.50:8766/", "192.168.1.50:8766", false},
      {"http://user@192.168.1.50:8766", "192.168.1.50:8766", false},
      {"null", "192.168.1.50:8766", false},
      {"", "192.168.1.50:8766", false},
      {"http://", "192.168.1.50:8766", false},
      {"192.168.1.50:8766", "192.168.1.50:8766", false},
      {"http://192.168.1.5:8766", "192.168.1.50:8766", false},
      {"http://192.168.1.50:8766", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_matches_host(c.origin, c.host), c.matches) << c.origin << " for " << c.host;
  }
}

}  // namespace
}  // namespace kb::web
