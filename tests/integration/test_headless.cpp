// The real kelvoro-bridge binary in headless mode, driven over 127.0.0.1.
#include "tests/support/test_support.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <regex>
#include <thread>

using namespace kb::test;
namespace asio = boost::asio;

namespace {

// The null input backend: keyboard messages succeed without a desktop.
HeadlessBridge::Options null_input(std::optional<std::string> secret = std::nullopt) {
  HeadlessBridge::Options o;
  o.extra_env = {"KB_INPUT_BACKEND=null", "DISPLAY"};
  o.secret = std::move(secret);
  return o;
}

std::string peer(const WsClient& c) { return "('127.0.0.1', " + std::to_string(c.local_port()) + ")"; }

// The pairing text a link code carries: "OV#" and Base64.
std::string pairing_text_in(const std::string& link_code) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (link_code.rfind("OV#", 0) != 0) return "(not a link code: " + link_code + ")";
  std::string text;
  unsigned bits = 0;
  int count = 0;
  for (const char c : link_code.substr(3)) {
    if (c == '=') break;
    const auto value = alphabet.find(c);
    if (value == std::string::npos) return "(not Base64: " + link_code + ")";
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      text += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return text;
}

// The value of the console line that begins with `label`.
std::string console_value(const std::string& out, const std::string& label) {
  const auto start = out.find(label);
  if (start == std::string::npos) return "(no " + label + ")";
  const auto from = start + label.size();
  return out.substr(from, out.find('\n', from) - from);
}

// Waits until the log holds `needle`.
bool log_has(const HeadlessBridge& b, const std::string& needle) {
  return eventually([&] { return b.log().find(needle) != std::string::npos; });
}

}  // namespace

TEST(Headless, BannerGoesToTheConsoleAndOnlyTwoRecordsToTheLog) {
  HeadlessBridge bridge(null_input("00112233"));
  ASSERT_TRUE(bridge.process().wait_for_output("Pairing Code: "));
  const auto out = bridge.process().out();
  const std::regex line(R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}) \[INFO\] (.*))");
  std::vector<std::string> messages;
  std::istringstream lines(out);
  int input_records = 0;
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    // The input backend names itself once before the banner.
    if (m[2].str().rfind("Input goes through ", 0) == 0 && messages.empty()) {
      ++input_records;
      continue;
    }
    // Written once listening, after the banner: the page's address, and its one-time link.
    if (m[2].str().rfind("Browser touchpad: ", 0) == 0 || m[2].str().rfind("Browser link (one-time): ", 0) == 0) {
      continue;
    }
    messages.push_back(m[2]);
  }
  EXPECT_EQ(input_records, 1) << out;
  ASSERT_EQ(messages.size(), 4u) << out;
  EXPECT_EQ(messages[0], "Running in Headless mode.");
  const std::string ip = messages[1].substr(std::string("Local IP address: ").size());
  EXPECT_EQ(messages[1], "Local IP address: " + ip);
  EXPECT_EQ(messages[2], "Shared secret: 00112233");
  // The banner carries the port it was given (0 here), not the one the system picked.
  ASSERT_EQ(messages[3].rfind("Pairing Code: ", 0), 0u) << messages[3];
  EXPECT_EQ(pairing_text_in(messages[3].substr(14)), ip + ":0:00112233");

  const auto log = bridge.log();
  EXPECT_NE(log.find("[INFO] Running in Headless mode.\n"), std::string::npos);
  EXPECT_NE(log.find("[INFO] Local IP address: " + ip + "\n"), std::string::npos);
  EXPECT_EQ(log.find("Shared secret"), std::string::npos);
  EXPECT_EQ(log.find("Pairing Code"), std::string::npos);
  EXPECT_EQ(log.find("00112233"), std::string::npos) << "the secret never reaches the log file";
  EXPECT_EQ(log.find("#code="), std::string::npos) << "nor the one-time link";
}

TEST(Headless, AuthenticationAndTheUnauthenticatedState) {
  HeadlessBridge bridge(null_input("00112233"));

  {  // Invalid JSON is answered and the connection stays; a correct AUTH follows.
    WsClient c(bridge.port());
    c.send("{not json");
    EXPECT_EQ(c.recv(), R"({"type": "ERROR", "message": "Invalid JSON format"})");
    EXPECT_EQ(c.auth("00112233"), R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");
    EXPECT_TRUE(log_has(bridge, "[INFO] Client " + peer(c) + " successfully authenticated.\n"));
    EXPECT_TRUE(log_has(bridge, "[WARNING] Malformed JSON received from " + peer(c) + "\n"));
  }
  {  // Wrong secret: the refusal reply, then 4001.
    WsClient c(bridge.port());
    EXPECT_EQ(c.auth("00112234"), R"({"type": "AUTH_RESPONSE", "status": "FAIL", "message": "Incorrect secret"})");
    EXPECT_FALSE(c.recv());
    EXPECT_EQ(c.close_info()->code, 4001);
    EXPECT_EQ(c.close_info()->reason, "Authentication failed");
    EXPECT_TRUE(log_has(bridge, "[WARNING] Failed authentication attempt from " + peer(c) + ".\n"));
  }
  // The right digits as a JSON number or in an array, or no secret at all, are refused.
  for (const char* msg : {R"({"type": "AUTH", "secret": 112233})", R"({"type": "AUTH", "secret": ["00112233"]})",
                          R"({"type": "AUTH"})"}) {
    WsClient c(bridge.port());
    c.send(msg);
    EXPECT_EQ(c.recv(), R"({"type": "AUTH_RESPONSE", "status": "FAIL", "message": "Incorrect secret"})") << msg;
    EXPECT_FALSE(c.recv());
    EXPECT_EQ(c.close_info()->code, 4001) << msg;
  }
  // Anything but AUTH first: 4000 and no reply, with the type in the record.
  const std::pair<const char*, const char*> early[] = {
      {R"({"type": "MOUSE_MOVE", "dx": 5})", "MOUSE_MOVE"},
      {R"({"type": "POWER", "action": "shutdown"})", "POWER"},
      {R"({"dx": 1})", "None"},
      {R"({"type": null})", "None"},
      {R"({"type": 7})", "7"},
  };
  for (const auto& [msg, shown] : early) {
    WsClient c(bridge.port());
    c.send(msg);
    EXPECT_FALSE(c.recv()) << msg;
    EXPECT_EQ(c.close_info()->code, 4000) << msg;
    EXPECT_EQ(c.close_info()->reason, "Authentication required");
    EXPECT_TRUE(log_has(bridge, std::string("[WARNING] Unauthenticated request ") + shown + " from " + peer(c) +
                                    ". Closing connection.\n"))
        << msg;
  }
}

TEST(Headless, AuthenticatedMessages) {
  HeadlessBridge bridge(null_input("00112233"));
  WsClient c(bridge.port());
  ASSERT_EQ(c.auth("00112233"), R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");

  c.send(R"({"type": "AUTH", "secret": "00112233"})");
  c.send(R"({"type": "FLY"})");
  c.send(R"({"type": "MOUSE_MOVE", "dx": 1, "dy": 2})");
  c.send(R"({"type": "KEY_INPUT", "key": ""})");
  EXPECT_EQ(c.recv(), R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "press"})");
  c.send(R"({"type": "KEY_INPUT", "action": "dance\u00e9"})");
  EXPECT_EQ(c.recv(), R"({"type": "KEY_INPUT_RESPONSE", "status": "SUCCESS", "action": "dance\u00e9"})");
  c.send(R"({"type": "POWER", "action": "hibernate"})");
  EXPECT_EQ(c.recv(), R"({"type": "ERROR", "message": "Unknown power action: hibernate"})");
  c.send(R"({"type": "POWER"})");
  EXPECT_EQ(c.recv(), R"({"type": "ERROR", "message": "Unknown power action: "})");
  c.send("[]");  // well-formed, but not an object: the error path ends the connection
  EXPECT_FALSE(c.recv());
  const std::string p = peer(c);
  EXPECT_TRUE(log_has(bridge, "[WARNING] Unknown message type AUTH from " + p + "\n"));
  EXPECT_TRUE(log_has(bridge, "[WARNING] Unknown message type FLY from " + p + "\n"));
  EXPECT_TRUE(log_has(bridge, "[ERROR] Error handling client " + p + ": "));
  // The failure's details follow on the next line.
  EXPECT_TRUE(std::regex_search(bridge.log(), std::regex("Error handling client .*\n  \\S")));
}

TEST(Headless, PeerCloseIsRecordedWithCodeAndReason) {
  HeadlessBridge bridge(null_input("00112233"));
  {
    WsClient c(bridge.port());
    c.auth("00112233");
    const auto p = peer(c);
    c.close(1000);
    EXPECT_TRUE(log_has(bridge, "[INFO] Connection closed by " + p + " (code: 1000, reason: )\n"));
  }
  // A connection dropped without a close frame: 1006 and no reason.
  std::string p;
  {
    asio::io_context ioc;
    WsClient c(bridge.port());
    p = peer(c);
  }  // destroyed without closing
  EXPECT_TRUE(log_has(bridge, "[INFO] Connection closed by " + p + " (code: 1006, reason: )\n"));
}

TEST(Headless, AnIndependentClientSeesTheSameProtocol) {
  HeadlessBridge bridge(null_input("00112233"));
  const std::string script = R"PY(
import asyncio, sys, websockets
async def main(port):
    async with websockets.connect(f"ws://127.0.0.1:{port}/any/path") as ws:
        await ws.send(b'{"type": "AUTH", "secret": "00112233"}')  # binary JSON is read as UTF-8
        print(await ws.recv())
        await ws.send(r'{"type": "KEY_INPUT", "action": "write", "text": "\u00e9\ud83d\ude00"}')
        print(await ws.recv())
    async with websockets.connect(f"ws://127.0.0.1:{port}") as ws:
        await ws.send('{"type": "AUTH", "secret": "nope"}')
        print(await ws.recv())
        try:
            await ws.recv()
        except websockets.ConnectionClosed as e:
            print(e.rcvd.code, e.rcvd.reason)
asyncio.run(main(int(sys.argv[1])))
)PY";
  write_file(bridge.dir() / "client.py", script);
  ChildProcess py({.argv = {"/usr/bin/python3", (bridge.dir() / "client.py").string(), std::to_string(bridge.port())}});
  ASSERT_EQ(py.wait(20s), 0) << py.err();
  EXPECT_EQ(py.out(),
            "{\"type\": \"AUTH_RESPONSE\", \"status\": \"SUCCESS\"}\n"
            "{\"type\": \"KEY_INPUT_RESPONSE\", \"status\": \"SUCCESS\", \"action\": \"write\"}\n"
            "{\"type\": \"AUTH_RESPONSE\", \"status\": \"FAIL\", \"message\": \"Incorrect secret\"}\n"
            "4001 Authentication failed\n");
}

TEST(Headless, InterruptEndsWithServerStoppedAndStatusZero) {
  for (int sig : {SIGINT, SIGTERM}) {
    HeadlessBridge bridge(null_input());
    bridge.process().send_signal(sig);
    EXPECT_EQ(bridge.process().wait(), 0);
    EXPECT_TRUE(log_has(bridge, "[INFO] Server stopped.\n"));
  }
}

TEST(Headless, ListeningFailureEndsWithAnErrorAndNoStopRecord) {
  asio::io_context ioc;
  asio::ip::tcp::acceptor holder(ioc, asio::ip::tcp::endpoint(asio::ip::tcp::v4(), 0));
  const auto taken = holder.local_endpoint().port();
  for (const std::string& port : {std::to_string(taken), std::string("70000"), std::string("-1")}) {
    TempDir dir;
    ChildProcess p({.argv = {KB_BINARY, "--no-gui", port}, .cwd = dir.path(), .env = {"APPDATA=" + dir.path().string()}});
    const auto status = p.wait();
    ASSERT_TRUE(status) << port;
    EXPECT_NE(*status, 0) << port;
    EXPECT_NE(p.err(), "") << port;
    EXPECT_EQ(p.out().find("Server stopped."), std::string::npos);
  }
}

TEST(Headless, PortArgument) {
  struct Case {
    const char* arg;
    const char* in_code;  // the port the link code carries
  };
  // The default port is held here for the test (ctest runs it alone on that port).
  const PortReservation default_port(8766);
  for (const Case c : {Case{"letters", "8766"}, Case{"0", "0"}}) {
    SCOPED_TRACE(c.arg);
    TempDir dir;
    ChildProcess p({.argv = {KB_BINARY, "--no-gui", c.arg, "ignored"}, .cwd = dir.path(),
                    .env = {"APPDATA=" + dir.path().string()}});
    const auto port = wait_for_listening_port(p);
    ASSERT_NE(port, 0) << p.err();
    ASSERT_TRUE(p.wait_for_output("Pairing Code: ")) << p.err();
    const auto out = p.out();
    const auto secret = read_file(dir / "secret.txt");
    EXPECT_EQ(pairing_text_in(console_value(out, "Pairing Code: ")),
              console_value(out, "Local IP address: ") + ":" + c.in_code + ":" + secret);
    if (std::string(c.arg) == "letters") {
      EXPECT_EQ(port, 8766);
    } else {
      EXPECT_NE(port, 8766);
    }
    WsClient ws(port);
    EXPECT_EQ(ws.auth(secret), R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");
    p.send_signal(SIGINT);
    EXPECT_EQ(p.wait(), 0);
  }
}

TEST(Headless, DataFolderRules) {
  TempDir home;
  {  // APPDATA unset: the home directory.
    TempDir cwd;
    ChildProcess p({.argv = {KB_BINARY, "--no-gui", "0"}, .cwd = cwd.path(),
                    .env = {"APPDATA", "HOME=" + home.path().string()}});
    ASSERT_TRUE(p.wait_for_output("Pairing Code"));
    EXPECT_NE(read_file(home / "KelvoroBridge/server.log").find("Running in Headless mode."), std::string::npos);
  }
  {  // Set but empty: relative to the working directory.
    TempDir cwd;
    ChildProcess p({.argv = {KB_BINARY, "--no-gui", "0"}, .cwd = cwd.path(),
                    .env = {"APPDATA="}});
    ASSERT_TRUE(p.wait_for_output("Pairing Code"));
    EXPECT_TRUE(std::filesystem::exists(cwd / "KelvoroBridge/server.log"));
  }
  {  // Not creatable: server.log in the working directory.
    TempDir cwd;
    write_file(cwd / "blocker", "");
    ChildProcess p({.argv = {KB_BINARY, "--no-gui", "0"}, .cwd = cwd.path(),
                    .env = {"APPDATA=" + (cwd / "blocker").string()}});
    ASSERT_TRUE(p.wait_for_output("Pairing Code"));
    EXPECT_NE(read_file(cwd / "server.log").find("Running in Headless mode."), std::string::npos);
  }
}

// Hostile or broken peers never crash or hang the server; afterwards it still
// serves a normal client at once.
TEST(Headless, BadInputNeitherCrashesNorHangs) {
  HeadlessBridge bridge(null_input("00112233"));
  const auto port = bridge.port();
  auto still_serves = [&] {
    WsClient ok(port);
    EXPECT_EQ(ok.auth("00112233"), R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");
  };

  {  // Garbage instead of a handshake.
    asio::io_context ioc;
    asio::ip::tcp::socket s(ioc);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    static const char garbage[] = "\x16\x03\x01garbage\r\n\r\n\0\xff";
    asio::write(s, asio::buffer(garbage, sizeof garbage - 1));
    char buf[256];
    boost::system::error_code ec;
    s.read_some(asio::buffer(buf), ec);  // an HTTP error or a close, never a hang
  }
  still_serves();
  {  // A text frame that is not UTF-8 ends that connection only.
    WsClient c(port);
    c.send("{\"type\": \"\xc3\x28\"}");
    EXPECT_FALSE(c.recv());
  }
  {  // 2 MiB: above the message limit.
    WsClient c(port);
    c.auth("00112233");
    try {
      c.send(std::string(2 << 20, ' '));
    } catch (const std::exception&) {
      // The server may close before the whole message is written.
    }
    EXPECT_FALSE(c.recv());
  }
  {  // 100 000 nested brackets after authentication: the error path, not a stack overflow.
    WsClient c(port);
    c.auth("00112233");
    c.send(std::string(100000, '['));
    EXPECT_FALSE(c.recv());
    EXPECT_TRUE(log_has(bridge, "[ERROR] Error handling client " + peer(c)));
  }
  {  // 200 idle unauthenticated connections (from 13 addresses, within the
     // per-address limit) while a normal client is served.
    std::vector<std::unique_ptr<WsClient>> idle;
    for (int i = 0; i < 200; ++i) {
      idle.push_back(std::make_unique<WsClient>(port, "/", "127.0.1." + std::to_string(1 + i / 16)));
    }
    WsClient c(port);
    EXPECT_EQ(c.auth("00112233"), R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");
    c.send("nope");
    EXPECT_EQ(c.recv(), R"({"type": "ERROR", "message": "Invalid JSON format"})");
  }
  still_serves();
  EXPECT_TRUE(bridge.process().running());
}

// Wrong secrets from one address are paced after the first few; every other
// address is served in the meantime. How many attempts are free, and when each
// paced one is due, is checked against a fake clock in the throttle's unit test;
// here the real server only has to apply it.
TEST(Headless, RepeatedWrongSecretsFromOneAddressAreSlowed) {
  HeadlessBridge bridge(null_input("00112233"));
  const auto port = bridge.port();
  using Clock = std::chrono::steady_clock;
  auto attempt = [&](const char* secret, const char* from = "127.0.0.1") {
    WsClient c(port, "/", from);
    return c.auth(secret);
  };
  const std::string fail = R"({"type": "AUTH_RESPONSE", "status": "FAIL", "message": "Incorrect secret"})";
  const std::string ok = R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})";

  EXPECT_EQ(attempt("1"), fail);
  EXPECT_EQ(attempt("2"), fail);
  EXPECT_EQ(attempt("00112233"), ok);

  // The success reset the address: five free failures, then one per 2 s.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt("bad"), fail) << i;
  const auto t5 = Clock::now();
  EXPECT_EQ(attempt("bad"), fail);
  // While the right secret waits for its turn, another address is answered.
  std::atomic<bool> paced_answered{false};
  std::string other;
  bool other_first = false;
  std::thread elsewhere([&] {
    other = attempt("00112233", "127.0.0.2");
    other_first = !paced_answered;
  });
  EXPECT_EQ(attempt("00112233"), ok) << "the right secret is still admitted, in its turn";
  paced_answered = true;
  // Two paced evaluations, 2 s apart: a lower bound, which load cannot break.
  EXPECT_GE(Clock::now() - t5, 3500ms);
  elsewhere.join();
  EXPECT_EQ(other, ok);
  EXPECT_TRUE(other_first) << "another address is not slowed";
  // Replies and records are the usual ones.
  EXPECT_NE(bridge.log().find("[WARNING] Failed authentication attempt from ('127.0.0.1', "), std::string::npos);
}
