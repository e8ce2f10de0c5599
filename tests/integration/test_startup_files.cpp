// The headless bridge started beside odd files where its secret and its log
// belong: links, FIFOs, devices, huge or shared files. It starts at once with
// the right secret, never writes or changes modes through a link, and an
// interrupt during start-up still ends it.
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

namespace kb::test {
namespace {

namespace fs = std::filesystem;

const std::string OK = R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})";

[[maybe_unused]] long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::string value_after(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return {};
  const auto start = at + label.size();
  return text.substr(start, text.find('\n', start) - start);
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

mode_t own_mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

bool is_pin(const std::string& s) { return s.size() == 8 && s.find_first_not_of("0123456789") == std::string::npos; }

// A working directory for the bridge, its data folder inside.
struct Place {
  TempDir dir;
  fs::path secret_file() const { return dir / "secret.txt"; }
  fs::path data() const { return dir / "appdata" / "KelvoroBridge"; }
  fs::path log_file() const { return data() / "server.log"; }
  Place() { fs::create_directories(data()); }

  // A good PIN file that is not the bridge's, readable by others.
  fs::path planted_pin() const {
    const fs::path file = dir / "elsewhere.txt";
    if (!fs::exists(file)) {
      write_file(file, "24681357\n");
      ::chmod(file.c_str(), 0644);
    }
    return file;
  }

  std::unique_ptr<ChildProcess> start() const {
    return std::make_unique<ChildProcess>(ChildProcess::Options{
        .argv = {KB_BINARY, "--no-gui", "0"},
        .cwd = dir.path(),
        .env = {"APPDATA=" + (dir / "appdata").string(), "KB_INPUT_BACKEND=null", "DISPLAY"}});
  }
};

TEST(StartupFiles, OddSecretFilesNeitherStallNorBloatStartUp) {
  enum class Expect { kept, replaced, unsaved };
  struct Case {
    const char* what;
    std::function<void(const Place&)> make;
    Expect expect;
  };
  const Case cases[] = {
      {"a link to /dev/zero", [](const Place& p) { fs::create_symlink("/dev/zero", p.secret_file()); },
       Expect::replaced},
      {"a sparse GiB",
       [](const Place& p) {
         write_file(p.secret_file(), "12345678");
         fs::resize_file(p.secret_file(), std::uintmax_t(1) << 30);
       },
       Expect::replaced},
      {"a FIFO", [](const Place& p) { ASSERT_EQ(::mkfifo(p.secret_file().c_str(), 0600), 0); }, Expect::replaced},
      {"a good PIN others may read",
       [](const Place& p) {
         write_file(p.secret_file(), "24681357\n");
         ::chmod(p.secret_file().c_str(), 0644);
       },
       Expect::kept},
      {"a folder", [](const Place& p) { fs::create_directory(p.secret_file()); }, Expect::unsaved},
      // Someone else's PIN must never be taken for ours.
      {"a link to a PIN elsewhere",
       [](const Place& p) { fs::create_symlink(p.planted_pin(), p.secret_file()); }, Expect::replaced},
      {"a second name of a PIN elsewhere",
       [](const Place& p) { fs::create_hard_link(p.planted_pin(), p.secret_file()); }, Expect::replaced},
      {"a PIN of another user's",
       [](const Place& p) {
         if (::geteuid() != 0) return;  // only root can give a file away; otherwise the case reads our own
         fs::rename(p.planted_pin(), p.secret_file());
         ASSERT_EQ(::chown(p.secret_file().c_str(), 65534, 65534), 0);
       },
       Expect::replaced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Place place;
    c.make(place);
    auto bridge = place.start();
    const auto port = wait_for_listening_port(*bridge);
    ASSERT_NE(port, 0) << bridge->err();
    ASSERT_TRUE(bridge->wait_for_output("Pairing Code: "));
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer's own memory says nothing about ours
    EXPECT_LT(rss_kib(bridge->pid()), 64 * 1024);
#endif
    const std::string secret = value_after(bridge->out(), "[INFO] Shared secret: ");
    ASSERT_TRUE(is_pin(secret)) << bridge->out();
    switch (c.expect) {
      case Expect::kept:
        EXPECT_EQ(secret, "24681357");
        EXPECT_EQ(read_file(place.secret_file()), "24681357\n") << "a good file is not rewritten";
        EXPECT_EQ(mode_of(place.secret_file()) & 0777, 0600u) << "but made owner-only";
        break;
      case Expect::replaced:
        EXPECT_TRUE(S_ISREG(own_mode_of(place.secret_file())));
        EXPECT_EQ(own_mode_of(place.secret_file()) & 0777, 0600u);
        EXPECT_EQ(read_file(place.secret_file()), secret);
        EXPECT_TRUE(bridge->wait_for_output("[INFO] Generated new 8-digit shared secret and saved to secret.txt"));
        if (::geteuid() == 0 || std::string(c.what).find("another user") == std::string::npos) {
          EXPECT_NE(secret, "24681357");
        }
        if (fs::exists(place.dir / "elsewhere.txt")) {
          EXPECT_EQ(read_file(place.dir / "elsewhere.txt"), "24681357\n") << "what a link led to is untouched";
          EXPECT_EQ(mode_of(place.dir / "elsewhere.txt") & 0777, 0644u);
        }
        break;
      case Expect::unsaved:
        EXPECT_TRUE(fs::is_directory(place.secret_file()));
        EXPECT_TRUE(bridge->wait_for_output("[ERROR] Could not write new secret to file: "));
        break;
    }
    WsClient client(port);
    EXPECT_EQ(client.auth(secret), OK);
    bridge->send_signal(SIGINT);
    EXPECT_EQ(bridge->wait(), 0);
  }
}

TEST(StartupFiles, AnInterruptDuringStartUpBesideOddFilesEndsIt) {
  struct Case {
    const char* what;
    std::function<void(const Place&)> make;
  };
  const Case cases[] = {
      {"a FIFO secret", [](const Place& p) { ASSERT_EQ(::mkfifo(p.secret_file().c_str(), 0600), 0); }},
      {"a secret linked to /dev/zero", [](const Place& p) { fs::create_symlink("/dev/zero", p.secret_file()); }},
      {"a FIFO log", [](const Place& p) { ASSERT_EQ(::mkfifo(p.log_file().c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Place place;
    c.make(place);
    auto bridge = place.start();
    // The interrupt follows the first line as soon as the test sees it.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (bridge->out().find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    bridge->send_signal(SIGINT);
    EXPECT_EQ(bridge->wait(), 0) << bridge->out() << bridge->err();
    EXPECT_TRUE(eventually([&] { return bridge->out().find("[INFO] Server stopped.") != std::string::npos; }))
        << bridge->out();
  }
}

TEST(StartupFiles, LogFilesThatAreLinksAreReplacedAndWhatTheyLeadToIsUntouched) {
  Place place;
  TempDir outside;
  const fs::path log_target = outside / "notes.txt", older_target = outside / "other.txt";
  for (const auto& t : {log_target, older_target}) {
    write_file(t, "precious\n");
    ::chmod(t.c_str(), 0644);
  }
  fs::create_symlink(log_target, place.log_file());
  fs::create_symlink(older_target, place.data() / "server.1.log");
  write_file(place.secret_file(), "13572468");
  auto bridge = place.start();
  const auto port = wait_for_listening_port(*bridge);
  ASSERT_NE(port, 0) << bridge->err();
  WsClient client(port);
  ASSERT_EQ(client.auth("13572468"), OK);
  ASSERT_TRUE(eventually([&] { return read_file(place.log_file()).find("successfully authenticated.") != std::string::npos; }));

  const std::string log = read_file(place.log_file());
  EXPECT_NE(log.find("[WARNING] The log file server.log was a symbolic link; a new file took its place"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[INFO] Running in Headless mode.\n"), std::string::npos);
  EXPECT_TRUE(S_ISREG(own_mode_of(place.log_file())));
  EXPECT_EQ(own_mode_of(place.log_file()) & 0777, 0600u);
  for (const auto& t : {log_target, older_target}) {
    EXPECT_EQ(read_file(t), "precious\n") << t;
    EXPECT_EQ(mode_of(t) & 0777, 0644u) << t;
  }
  bridge->send_signal(SIGINT);
  EXPECT_EQ(bridge->wait(), 0);
}

TEST(StartupFiles, AFifoLogIsReplacedByAFileAtStart) {
  Place place;
  ASSERT_EQ(::mkfifo(place.log_file().c_str(), 0600), 0);
  write_file(place.secret_file(), "13572468");
  auto bridge = place.start();
  ASSERT_NE(wait_for_listening_port(*bridge), 0) << bridge->err();
  EXPECT_TRUE(eventually([&] { return read_file(place.log_file()).find("Browser touchpad: ") != std::string::npos; }));
  EXPECT_TRUE(S_ISREG(own_mode_of(place.log_file())));
  EXPECT_NE(read_file(place.log_file()).find("[WARNING] The log file server.log was a FIFO; a new file took its place"),
            std::string::npos);
}

}  // namespace
}  // namespace kb::test
