// The page address record: once the server listens, with the port really bound.
#include "service/bridge_server.h"
#include "service/bridge_state.h"
#include "service/credentials.h"
#include "service/logging.h"
#include "tests/web/web_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace kb::test {
namespace {

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

TEST(PageAddress, HeadlessLogsItOnceAfterTheUnchangedBanner) {
  PageBridge bridge({.env = {"KB_INPUT_BACKEND=null", "DISPLAY"}});
  const std::string record = "[INFO] Browser touchpad: http://" + get_local_ip() + ":" +
                             std::to_string(bridge.port()) + "/\n";
  const std::string out = bridge.process().out();
  EXPECT_EQ(count(out, record), 1u) << out;
  EXPECT_GT(out.find(record), out.find("Pairing Code: ")) << "after the banner's four lines";
  EXPECT_EQ(count(bridge.log(), record), 1u);
  // Asked for port 0: the pairing code still says 0, the page address the real port.
  EXPECT_NE(out.find("Pairing Code: " + generate_link_code(get_local_ip(), 0, bridge.secret())), std::string::npos);
  EXPECT_NE(bridge.port(), 0);
}

TEST(PageAddress, WindowedServerLogsItAndServesThePage) {
  TempDir dir;
  ::setenv("KB_INPUT_BACKEND", "null", 1);
  log::setup(dir / "server.log");
  std::atomic<bool> started = false;
  const auto state = std::make_shared<BridgeState>();
  auto server = std::make_shared<BridgeServer>(state, "127.0.0.1", 0, [&] { started = true; }, [](const std::string&) {});
  server->start();
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  const auto port = server->listening_port();
  const std::string record = "[INFO] Browser touchpad: http://" + get_local_ip() + ":" + std::to_string(port) + "/\n";
  EXPECT_EQ(count(read_file(dir / "server.log"), record), 1u) << read_file(dir / "server.log");
  EXPECT_EQ(http_get(port, "/").status, 200);
  server->stop();
}

}  // namespace
}  // namespace kb::test
