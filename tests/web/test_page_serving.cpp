// The touchpad page as plain HTTP from the real headless bridge, beside the
// WebSocket clients on the same port.
#include "tests/web/web_support.h"

#include <gtest/gtest.h>

#include <regex>

namespace kb::test {
namespace {

class PageServing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bridge_ = new PageBridge({.env = {"KB_INPUT_BACKEND=null", "DISPLAY"}}); }
  static void TearDownTestSuite() {
    delete bridge_;
    bridge_ = nullptr;
  }
  static std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
  }
  static PageBridge* bridge_;
};
PageBridge* PageServing::bridge_ = nullptr;

TEST_F(PageServing, EveryFileOfThePageComesFromTheProgramWithItsHeaders) {
  const std::string host = "127.0.0.1:" + std::to_string(bridge_->port());
  const struct {
    std::string path, source, type;
  } files[] = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/style.css", "style.css", "text/css; charset=utf-8"},
      {"/app.mjs", "app.mjs", "text/javascript; charset=utf-8"},
      {"/link.mjs", "link.mjs", "text/javascript; charset=utf-8"},
      {"/page.mjs", "page.mjs", "text/javascript; charset=utf-8"},
      {"/connection.mjs", "connection.mjs", "text/javascript; charset=utf-8"},
      {"/touchpad.mjs", "touchpad.mjs", "text/javascript; charset=utf-8"},
      {"/keys.mjs", "keys.mjs", "text/javascript; charset=utf-8"},
      {"/power.mjs", "power.mjs", "text/javascript; charset=utf-8"},
      {"/logic.mjs", "logic.mjs", "text/javascript; charset=utf-8"},
      {"/gestures.mjs", "gestures.mjs", "text/javascript; charset=utf-8"},
      {"/text_model.mjs", "text_model.mjs", "text/javascript; charset=utf-8"},
      {"/session.mjs", "session.mjs", "text/javascript; charset=utf-8"},
      {"/?from=qr", "index.html", "text/html; charset=utf-8"},
  };
  // The sealed session is served as the build bundled it, with its
  // libraries inside: the page imports nothing from elsewhere.
  {
    const auto reply = http_get(bridge_->port(), "/seal.mjs");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_TRUE(reply.body() == read_file(KB_SEAL_BUNDLE));
    for (const char* import : {"from\"", "import{", "import*", "import(", "import\""}) {
      EXPECT_EQ(reply.body().find(import), std::string::npos) << import;
    }
    EXPECT_NE(reply.body().find("export{"), std::string::npos);
  }
  std::size_t total = 0;
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    const auto reply = http_get(bridge_->port(), f.path);
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.closed_cleanly);
    const std::string source = read_file(std::filesystem::path(KB_SOURCE_DIR) / "web" / f.source);
    EXPECT_TRUE(reply.body() == source) << "served " << reply.body().size() << " bytes, the source has "
                                        << source.size();
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body().size()));
    EXPECT_EQ(reply.header("Content-Type"), f.type);
    EXPECT_EQ(reply.header("Cache-Control"), "no-store");
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(reply.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(reply.header("Referrer-Policy"), "no-referrer");
    const std::string csp = reply.header("Content-Security-Policy");
    EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
    EXPECT_NE(csp.find("connect-src 'self' ws://" + host + ";"), std::string::npos) << csp;
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << csp;
    EXPECT_EQ(csp.find("unsafe"), std::string::npos) << csp;
    if (f.path.find('?') == std::string::npos) total += reply.body().size();
  }
  EXPECT_LE(total, 56u * 1024) << "the page should stay small";

  // The page names only files the bridge serves; no inline script.
  const std::string html = http_get(bridge_->port(), "/").body();
  EXPECT_NE(html.find(R"(<script type="module" src="/app.mjs"></script>)"), std::string::npos);
  EXPECT_EQ(count(html, "<script"), 1u);

  const auto head = http_exchange(bridge_->port(), {"HEAD / HTTP/1.1\r\nHost: " + host + "\r\n\r\n"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body(), "");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(html.size()));
}

TEST_F(PageServing, RequestsForAnythingElseAreRefusedWithTheirStatus) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(bridge_->port()) + "\r\n";
  const struct {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"unknown path", "GET /favicon.ico HTTP/1.1\r\n" + host + "\r\n", 404},
      {"a path out of the page", "GET /../secret.txt HTTP/1.1\r\n" + host + "\r\n", 404},
      {"the source file name", "GET /index.html HTTP/1.1\r\n" + host + "\r\n", 404},
      {"POST with a body", "POST / HTTP/1.1\r\n" + host + "Content-Length: 11\r\n\r\nhello=world", 405},
      {"DELETE", "DELETE / HTTP/1.1\r\n" + host + "\r\n", 405},
      {"GET with a body", "GET / HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", 400},
      {"GET with a chunked body", "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400},
      {"no Host", "GET / HTTP/1.0\r\n\r\n", 400},
      {"a Host that would reach into the header", "GET / HTTP/1.1\r\nHost: a; script-src *\r\n\r\n", 400},
      {"not HTTP at all", "HELLO THERE\r\n\r\n", 400},
      {"headers beyond the handshake's limit", "GET / HTTP/1.1\r\n" + host + "X-Pad: " + std::string(2000, 'x') + "\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reply = http_exchange(bridge_->port(), {c.request});
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    EXPECT_TRUE(reply.closed_cleanly) << "the answer must arrive whole, not be lost to a reset";
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body().size()));
    EXPECT_EQ(reply.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(reply.header("Content-Security-Policy").find('*'), std::string::npos);
    if (c.status == 405) {
      EXPECT_EQ(reply.header("Allow"), "GET, HEAD");
    }
  }
  // A body on an upgrade request is refused as it always was: no WebSocket.
  const auto upgrade_with_body = http_exchange(
      bridge_->port(), {"GET / HTTP/1.1\r\n" + host +
                        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nContent-Length: 4\r\n\r\nabcd"});
  EXPECT_NE(upgrade_with_body.status, 101) << upgrade_with_body.raw;
  const std::string log = bridge_->log();
  EXPECT_EQ(log.find("favicon"), std::string::npos) << "refused requests leave no record";
}

TEST_F(PageServing, ManyPageLoadsLeaveAnAuthenticatedClientUntouched) {
  WsClient client(bridge_->port(), "/");
  ASSERT_EQ(client.auth(bridge_->secret()), R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");
  WsClient other_path(bridge_->port(), "/any/path");  // every path still upgrades
  ASSERT_EQ(other_path.auth(bridge_->secret()), R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");
  const std::string before = bridge_->log();
  constexpr int LOADS = 40;
  for (int i = 0; i < LOADS; ++i) {
    for (const char* path : {"/", "/style.css", "/app.mjs", "/link.mjs", "/page.mjs", "/connection.mjs",
                             "/touchpad.mjs", "/keys.mjs", "/power.mjs", "/logic.mjs", "/gestures.mjs",
                             "/text_model.mjs", "/session.mjs"}) {
      ASSERT_EQ(http_get(bridge_->port(), path).status, 200) << path;
    }
    client.send(R"({"type": "KEY_INPUT", "action": "press", "key": ""})");
    ASSERT_EQ(client.recv(), R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})");
  }
  ASSERT_TRUE(eventually([&] { return count(bridge_->log(), "Touchpad page requested by") >= count(before, "Touchpad page requested by") + LOADS; }));
  const std::string log = bridge_->log().substr(before.size());
  EXPECT_EQ(count(log, "[INFO] Touchpad page requested by ('127.0.0.1', "), std::size_t{LOADS})
      << "one record per page load, none for its other files";
  EXPECT_EQ(count(log, "New connection attempt"), 0u) << "page loads are not connection attempts";
  EXPECT_EQ(count(log, "Connection closed by"), 0u);
  client.send(R"({"type": "KEY_INPUT", "action": "press", "key": ""})");
  EXPECT_EQ(client.recv(), R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})");
}

TEST_F(PageServing, ARequestSlowerThanTheHandshakeTimeOutIsDropped) {
  WsClient client(bridge_->port());
  ASSERT_EQ(client.auth(bridge_->secret()), R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");
  // Half a request line, then nothing: the bridge gives up after its 10 s
  // handshake time-out. The 40 s bound only catches a bridge that never does.
  const auto start = std::chrono::steady_clock::now();
  const auto reply = http_exchange(bridge_->port(), {"GET / HT"}, 40s);
  EXPECT_TRUE(reply.closed_cleanly);
  EXPECT_EQ(reply.raw, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 40s);
  // Meanwhile the authenticated client was served as usual.
  client.send(R"({"type": "KEY_INPUT", "action": "press", "key": ""})");
  EXPECT_EQ(client.recv(), R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})");
}

}  // namespace
}  // namespace kb::test
