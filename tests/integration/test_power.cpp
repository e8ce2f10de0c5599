// "POWER" messages against the real headless bridge, whose PATH holds only a
// folder of fake commands: nothing here can reach the machine's own shutdown
// or reboot.
#include "tests/fakes/fake_commands.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kb::test {
namespace {

constexpr const char* SECRET = "12345678";

class PowerTest : public ::testing::Test {
 protected:
  // Starts the bridge with PATH set to the fakes and no display. Checks first
  // that shutdown and reboot cannot resolve to anything but fakes.
  void start_bridge() {
    ASSERT_TRUE(fakes_.power_commands_are_fake(fakes_.path()));
    HeadlessBridge::Options options;
    options.secret = SECRET;
    options.extra_env = {"PATH=" + fakes_.path(), "DISPLAY", "WAYLAND_DISPLAY"};
    bridge_ = std::make_unique<HeadlessBridge>(options);
    ASSERT_TRUE(bridge_->process().running()) << bridge_->process().err();
  }

  std::unique_ptr<WsClient> authenticated_client() {
    auto client = std::make_unique<WsClient>(bridge_->port());
    EXPECT_EQ(client->auth(SECRET), R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");
    return client;
  }

  static std::string power(std::string_view action) {
    return R"({"type": "POWER", "action": ")" + std::string(action) + "\"}";
  }
  static std::string success(std::string_view action) {
    return R"({"type": "POWER_RESPONSE", "status": "SUCCESS", "action": ")" + std::string(action) + "\"}";
  }

  FakeCommands fakes_;
  std::unique_ptr<HeadlessBridge> bridge_;
};

TEST_F(PowerTest, ShutdownAndRestartRunTheirCommandAndAnswerWhenItHasEnded) {
  const auto fds = (std::filesystem::path(fakes_.path()) / "fds").string();
  const auto ignored = (std::filesystem::path(fakes_.path()) / "ignored").string();
  // Both fail: a command that ran is never reported, whatever its status.
  const std::string slow_end = "echo output-of-$0; /bin/sleep 0.3; echo finished >> '" + fakes_.log_path().string() + "'";
  fakes_.add("shutdown", 1,
             slow_end + "\n/bin/readlink /proc/$$/fd/* > '" + fds + "'\n" +
                 "while read -r k v; do [ \"$k\" = SigIgn: ] && echo \"$v\"; done < /proc/$$/status > '" + ignored +
                 "'");
  fakes_.add("reboot", 2, slow_end);
  start_bridge();
  auto client = authenticated_client();

  const std::map<std::string, std::string> expected = {{"shutdown", "shutdown [-h] [now]\nfinished\n"},
                                                       {"restart", "reboot\nfinished\n"}};
  for (const auto& [action, calls] : expected) {
    fakes_.clear_calls();
    client->send(power(action));
    EXPECT_EQ(client->recv(), success(action));
    EXPECT_EQ(fakes_.calls(), calls) << "the reply came before the command had ended";
    EXPECT_TRUE(eventually([&] { return bridge_->log().find("[INFO] Power action requested: " + action) != std::string::npos; }));
  }
  // Their output is the bridge's own.
  EXPECT_TRUE(bridge_->process().wait_for_output("output-of-"));
  // The child holds none of the bridge's sockets or its log file, and no
  // standard signal stays ignored (the bridge itself ignores SIGPIPE). The C
  // library's internal real-time signals are its own business.
  const std::string open_files = read_file(fds);
  EXPECT_FALSE(open_files.empty());
  EXPECT_EQ(open_files.find("socket:"), std::string::npos) << open_files;
  EXPECT_EQ(open_files.find("server.log"), std::string::npos) << open_files;
  const std::string ignored_mask = read_file(ignored);
  ASSERT_FALSE(ignored_mask.empty());
  const unsigned long long standard_signals = (1ULL << 31) - 1;  // signals 1 to 31
  EXPECT_EQ(std::stoull(ignored_mask, nullptr, 16) & standard_signals, 0u) << ignored_mask;
}

TEST_F(PowerTest, LockTriesTheChainUntilOneCommandStarts) {
  start_bridge();
  auto client = authenticated_client();
  const std::string xdg = "xdg-screensaver [lock]\n";
  const std::string gnome = "gnome-screensaver-command [-l]\n";
  const std::string dbus =
      "dbus-send [--type=method_call] [--dest=org.gnome.ScreenSaver] [/org/gnome/ScreenSaver] "
      "[org.gnome.ScreenSaver.Lock]\n";
  struct Case {
    std::map<std::string, int> installed;  // fake and its exit status
    std::string calls;
  };
  const Case cases[] = {
      {{{"xdg-screensaver", 0}, {"gnome-screensaver-command", 0}, {"dbus-send", 0}}, xdg},
      {{{"gnome-screensaver-command", 0}, {"dbus-send", 0}}, gnome},
      {{{"dbus-send", 0}}, dbus},
      // A first command that starts and fails still ends the chain.
      {{{"xdg-screensaver", 1}, {"gnome-screensaver-command", 0}, {"dbus-send", 0}}, xdg},
      {{{"gnome-screensaver-command", 3}, {"dbus-send", 0}}, gnome},
      // None installed: nothing runs and the answer is still SUCCESS.
      {{}, ""},
  };
  for (const auto& c : cases) {
    for (const std::string name : {"xdg-screensaver", "gnome-screensaver-command", "dbus-send"}) fakes_.remove(name);
    for (const auto& [name, status] : c.installed) fakes_.add(name, status, "echo lock-output; echo lock-error >&2");
    ASSERT_TRUE(fakes_.power_commands_are_fake(fakes_.path()));
    fakes_.clear_calls();
    client->send(power("lock"));
    EXPECT_EQ(client->recv(), success("lock"));
    EXPECT_EQ(fakes_.calls(), c.calls);
  }
  // The chain's output is discarded.
  const std::string out = bridge_->process().out() + bridge_->process().err();
  EXPECT_EQ(out.find("lock-output"), std::string::npos);
  EXPECT_EQ(out.find("lock-error"), std::string::npos);
}

TEST_F(PowerTest, CommandThatCannotStartEndsTheConnectionWithoutAnAnswer) {
  start_bridge();
  for (const std::string action : {"shutdown", "restart"}) {
    auto client = authenticated_client();
    const auto port = client->local_port();
    client->send(power(action));
    EXPECT_EQ(client->recv(), std::nullopt);
    ASSERT_TRUE(client->close_info());
    EXPECT_NE(client->close_info()->code, 1000);
    const std::string program = action == "shutdown" ? "shutdown" : "reboot";
    const std::string record = "[ERROR] Error handling client ('127.0.0.1', " + std::to_string(port) +
                               "): " + program + ": No such file or directory";
    EXPECT_TRUE(eventually([&] { return bridge_->log().find(record) != std::string::npos; })) << bridge_->log();
  }
  // The server goes on serving.
  authenticated_client();
}

TEST_F(PowerTest, UnknownActionIsAnsweredWithErrorAndRunsNothing) {
  fakes_.add("shutdown");
  fakes_.add("reboot");
  start_bridge();
  auto client = authenticated_client();
  const std::pair<std::string, std::string> cases[] = {
      {power("hibernate"), "hibernate"},
      {power("SHUTDOWN"), "SHUTDOWN"},
      {power(""), ""},
      {R"({"type": "POWER"})", ""},
      {R"({"type": "POWER", "action": null})", "None"},
      {R"({"type": "POWER", "action": 5})", "5"},
  };
  for (const auto& [message, text] : cases) {
    client->send(message);
    EXPECT_EQ(client->recv(), R"({"type": "ERROR", "message": "Unknown power action: )" + text + "\"}") << message;
  }
  // The connection is still open and still authenticated.
  client->send(power("restart"));
  EXPECT_EQ(client->recv(), success("restart"));
  EXPECT_EQ(fakes_.calls(), "reboot\n");
  const std::string log = bridge_->log();
  EXPECT_EQ(log.find("Power action requested: hibernate"), std::string::npos);
  EXPECT_EQ(log.find("Power action requested: restart"), log.rfind("Power action requested:"));
}

TEST_F(PowerTest, PowerBeforeAuthenticationClosesWith4000AndRunsNothing) {
  fakes_.add("shutdown");
  start_bridge();
  WsClient client(bridge_->port());
  client.send(power("shutdown"));
  EXPECT_EQ(client.recv(), std::nullopt);
  ASSERT_TRUE(client.close_info());
  EXPECT_EQ(client.close_info()->code, 4000);
  EXPECT_EQ(client.close_info()->reason, "Authentication required");
  EXPECT_EQ(fakes_.calls(), "");
  EXPECT_EQ(bridge_->log().find("Power action requested"), std::string::npos);
}

}  // namespace
}  // namespace kb::test
