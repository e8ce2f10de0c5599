// The real binary in windowed mode, driven through its window and tray on a
// private display.
#include "service/credentials.h"
#include "service/resources.h"
#include "tests/gui/gui_support.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <sstream>

#ifndef KB_BINARY
#define KB_BINARY "kelvoro-bridge"
#endif

namespace kb::test {
namespace {

constexpr int SCREEN_W = 1024, SCREEN_H = 768;

// Runs an xdotool command on `display`; returns its standard output.
std::string xdotool(const std::string& display, std::vector<std::string> args) {
  const std::string program = find_program("xdotool");
  if (program.empty()) throw std::runtime_error("xdotool is not installed (scripts/install-deps)");
  args.insert(args.begin(), program);
  ChildProcess p({.argv = args, .env = {"DISPLAY=" + display}});
  const auto status = p.wait(20s);
  if (status != 0) throw std::runtime_error("xdotool " + args[1] + " failed: " + p.err());
  return p.out();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// The binary without --no-gui, in a temporary working directory, with the
// secret 12345678.
class WindowedBinary {
 public:
  explicit WindowedBinary(bool with_tray, std::string binary = KB_BINARY, std::vector<std::string> extra_env = {},
                          std::vector<std::string> arguments = {}) {
    if (with_tray) tray_ = std::make_unique<TrayHost>(xvfb_.display());
    write_file(dir_ / "secret.txt", "12345678");
    std::filesystem::create_directory(dir_ / "runtime");
    ::chmod((dir_ / "runtime").c_str(), 0700);
    std::vector<std::string> env = {"DISPLAY=" + xvfb_.display(), "QT_QPA_PLATFORM=xcb",
                                    "APPDATA=" + (dir_ / "appdata").string(),
                                    "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(), "WAYLAND_DISPLAY",
                                    "DBUS_SESSION_BUS_ADDRESS"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    process_ = std::make_unique<ChildProcess>(ChildProcess::Options{.argv = argv, .cwd = dir_.path(), .env = env});
    const auto found = lines(xdotool(display(), {"search", "--sync", "--onlyvisible", "--name", "^KelvoroBridge$"}));
    if (found.empty()) throw std::runtime_error("the window did not appear");
    window_ = found[0];
  }

  const std::string& display() const { return xvfb_.display(); }
  const std::string& window() const { return window_; }
  ChildProcess& process() { return *process_; }
  std::string log() const { return read_file(dir_ / "appdata" / "KelvoroBridge" / "server.log"); }
  bool log_has(const std::string& text, std::chrono::milliseconds timeout = 10s) const {
    return eventually([&] { return log().find(text) != std::string::npos; }, timeout);
  }

  // The windows the private display shows now.
  std::vector<std::string> visible_windows() const {
    ChildProcess search({.argv = {find_program("xdotool"), "search", "--onlyvisible", "--name", ""},
                         .env = {"DISPLAY=" + display()}});
    search.wait(20s);  // status 1 when none is found
    return lines(search.out());
  }

  // A left click at a point of the main window.
  void click_window(int x, int y) {
    xdotool(display(), {"mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click", "1"});
  }
  // Opens the tray menu (the icon sits alone in the tray host at the
  // bottom-right corner) and picks its last item, "Exit".
  void pick_exit_from_tray() {
    const auto before = visible_windows().size();
    xdotool(display(), {"mousemove", std::to_string(SCREEN_W - 16), std::to_string(SCREEN_H - 16), "click", "3"});
    // The menu is a window of its own; the keys go to it once it is mapped.
    if (!eventually([&] { return visible_windows().size() > before; }, 10s))
      throw std::runtime_error("the tray menu did not open");
    xdotool(display(), {"key", "Up"});
    xdotool(display(), {"key", "Return"});
  }

 private:
  Xvfb xvfb_{std::to_string(SCREEN_W) + "x" + std::to_string(SCREEN_H) + "x24"};
  std::unique_ptr<TrayHost> tray_;
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  std::string window_;
};

TEST(WindowedBinary, WithoutADisplayFailsWithAClearError) {
  TempDir dir;
  for (const char* display : {"", ":4242"}) {
    SCOPED_TRACE(display);
    std::vector<std::string> env = {"APPDATA=" + (dir / "appdata").string(), "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    env.push_back(*display ? std::string("DISPLAY=") + display : std::string("DISPLAY"));
    ChildProcess p({.argv = {KB_BINARY}, .cwd = dir.path(), .env = env});
    const auto status = p.wait(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1) << p.err();  // an exit, not an abort
    EXPECT_NE(p.err().find("display"), std::string::npos) << p.err();
    EXPECT_NE(p.err().find("--no-gui"), std::string::npos) << p.err();
  }
}

TEST(WindowedBinary, AnUnusableWindowIconIsReportedAndTheWindowStillOpens) {
  // A copy of the program (and its window program) whose folder holds a
  // broken Logo.ico and no Logo@2x.png.
  TempDir install;
  std::filesystem::create_directories(install / "a" / "bin");
  const auto copy = install / "a" / "bin" / "kelvoro-bridge";
  std::filesystem::copy_file(KB_BINARY, copy);
  const std::string window_program(kb::WINDOW_PROGRAM_NAME);
  std::filesystem::copy_file(std::filesystem::path(KB_BINARY).parent_path() / window_program,
                             install / "a" / "bin" / window_program);
  write_file(install / "a" / "bin" / "Logo.ico", "not an icon");
  WindowedBinary bridge(true, copy.string());
  EXPECT_TRUE(bridge.log_has("[ERROR] Failed to load window icon: ")) << bridge.log();
  // The missing tray picture is drawn instead, without a record.
  EXPECT_EQ(bridge.log().find("tray"), std::string::npos) << bridge.log();
}

// What a phone's camera sees: the window on the screen holds the companion
// app's code of {ip}:{port}:{secret} (light on dark) and the browser's code
// of the page's address with the PIN (dark on light).
TEST(WindowedBinary, TheScreenShowsTheCompanionCodeAndTheBrowserCode) {
  WindowedBinary bridge(true);
  const std::string ip = kb::get_local_ip();
  std::optional<std::string> companion, browser;
  ASSERT_TRUE(eventually(
      [&] {
        const QImage shot = screenshot(bridge.display(), std::stoul(bridge.window()));
        companion = decode_qr(shot);
        browser = decode_qr(shot, false);
        return companion && browser;
      },
      20s));
  EXPECT_EQ(companion, ip + ":8766:12345678");
  EXPECT_EQ(browser, "http://" + ip + ":8766/#pin=12345678");
}

// kelvoro-bridge becomes the window program in the same process, with the
// same command line: the process it started shows the window.
TEST(WindowedBinary, TheProgramBecomesTheWindowProgramWithItsArguments) {
  WindowedBinary bridge(true, KB_BINARY, {}, {"--not-headless", "9000"});
  const auto pid = std::to_string(bridge.process().pid());
  const auto exe = std::filesystem::read_symlink("/proc/" + pid + "/exe");
  EXPECT_EQ(exe, std::filesystem::canonical(std::filesystem::path(KB_BINARY).parent_path() / WINDOW_PROGRAM_NAME));
  const std::string cmdline = read_file("/proc/" + pid + "/cmdline");
  EXPECT_EQ(cmdline, std::string(KB_BINARY) + '\0' + "--not-headless" + '\0' + "9000" + '\0');
}

TEST(WindowedBinary, KeyboardInterruptEndsItQuietly) {
  WindowedBinary bridge(true);
  bridge.process().send_signal(SIGINT);
  EXPECT_EQ(bridge.process().wait(10s), 0);
  EXPECT_EQ(bridge.process().err(), "");
}

TEST(WindowedBinary, ExitFromTheTrayEndsTheProcessAndDropsTheClient) {
  // The window's server listens on the default port: held here for it (ctest
  // runs no other test on that port at the same time).
  const PortReservation default_port(8766);
  WindowedBinary bridge(true);
  // The start button: bottom-left of the window, above the 20-pixel margin.
  bridge.click_window(100, 720 - 20 - 12);
  ASSERT_TRUE(bridge.log_has("Server successfully listening on port 8766", 30s)) << bridge.log();
  WsClient client(8766);
  ASSERT_NE(client.auth("12345678").find("SUCCESS"), std::string::npos);

  bridge.pick_exit_from_tray();
  EXPECT_EQ(bridge.process().wait(10s), 0) << bridge.log();
  EXPECT_NE(bridge.log().find("[INFO] Exiting app completely..."), std::string::npos);
  EXPECT_FALSE(client.recv(20s));
}

TEST(WindowedBinary, WithoutATrayClosingOffersToExitAndYesEndsTheProcess) {
  WindowedBinary bridge(false);
  ASSERT_TRUE(bridge.log_has("[ERROR] Failed to setup system tray: "));
  send_close_request(bridge.display(), std::stoul(bridge.window()));
  // The question comes up in a window of its own, titled like the main one.
  std::string question;
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& w : lines(xdotool(bridge.display(), {"search", "--onlyvisible", "--name", "^KelvoroBridge$"})))
          if (w != bridge.window()) question = w;
        return !question.empty();
      },
      10s));
  xdotool(bridge.display(), {"windowfocus", "--sync", question});
  xdotool(bridge.display(), {"key", "Return"});
  EXPECT_EQ(bridge.process().wait(10s), 0) << bridge.log();
  EXPECT_NE(bridge.log().find("[INFO] Exiting app completely..."), std::string::npos);
}

// A listener on 127.0.0.1 that counts as contacted once a connection waits
// in its backlog.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("the listener could not be opened");
    }
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  bool contacted() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(WindowedBinary, TheProgramTakesNoUpdateSiteFromTheEnvironment) {
  // The tests' own library reads these two; the program must not.
  Listener site;
  const std::string base = "https://127.0.0.1:" + std::to_string(site.port());
  WindowedBinary bridge(true, KB_BINARY, {"KB_UPDATE_BASE_URL=" + base, "KB_UPDATE_CA_FILE=/nonexistent.pem"});
  bridge.click_window(420 - 24 - 30, 720 - 20 - 12);  // "Settings", right of the button row
  const auto found = lines(xdotool(bridge.display(), {"search", "--sync", "--onlyvisible", "--name", "^Settings$"}));
  ASSERT_FALSE(found.empty());
  // "Check for Updates", below the about card.
  xdotool(bridge.display(), {"mousemove", "--window", found[0], "210", "337", "click", "1"});
  // The built-in site does not resolve here, or does not answer in time.
  ASSERT_TRUE(bridge.log_has("[ERROR] Error checking for updates: ", 60s)) << bridge.log();
  EXPECT_EQ(bridge.log().find("127.0.0.1:" + std::to_string(site.port())), std::string::npos) << bridge.log();
  EXPECT_EQ(bridge.log().find("certificate"), std::string::npos) << bridge.log();
  EXPECT_FALSE(site.contacted());
}

}  // namespace
}  // namespace kb::test
