// kb-bench: starts a server command line as a child process in a temporary
// working directory, measures it, and prints one "name value" line per
// figure on standard output (progress goes to standard error).
//
//   kb-bench --server-cmd "build/release/kelvoro-bridge --no-gui {port}" --secret 12345678
//            [--secret-file secret.txt] [--env NAME=VALUE]... [--protocol bridge|echo]
//            [--scenarios startup,rss,conn,rtt,key,keypress,pipeline,movelat,xtest,xtestlat,paired,portal]
//            [--press-key shift] [--display :N] [--runs 3] [--rtt-cpus one|free]
//            [--reference-cmd "build/release/bench/kb-echo-server {port}"]
//
// {port} in the command line is replaced by a free loopback port. The child's
// environment is ours with APPDATA pointing into its folder and DISPLAY
// removed, plus the --env settings. It is ended by its PID. With --attach
// PORT the scenarios that need no process (all but startup and rss) run
// against a server started elsewhere, under a profiler for instance.
//
// --display names a private X display the benchmark itself talks to: "xtest"
// and "xtestlat" measure XTest there directly (no server is started when they
// are the only scenarios), "movelat" times a MOUSE_MOVE sent to the bridge
// until the pointer is seen to move on that display.
//
// "paired" starts the echo server of --reference-cmd beside the bridge and
// takes round trips to both in turn (the echo, "Invalid JSON format" and
// KEY_INPUT), so that a moment when the machine is busy elsewhere falls on
// all three alike.
//
// "portal" measures a bridge that injects through the RemoteDesktop portal
// of the session bus in DBUS_SESSION_BUS_ADDRESS beside a direct client of
// the same portal, in turn (bench/portal.h): a desktop that starts sessions
// without asking, such as the headless KDE of the wayland tests.
#include "bench/load.h"
#include "bench/xtest.h"
#if !defined(_WIN32) && !defined(__APPLE__)
#include "bench/portal.h"
#endif

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace kb::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string server_cmd;
  std::string reference_cmd;      // an echo server run beside it, for "paired"
  std::uint16_t attach_port = 0;  // measure a server that is already running
  std::string server_output;      // where to keep the child's output
  std::string secret;
  std::string secret_file;
  std::vector<std::string> env;
  bool echo = false;
  std::set<std::string> scenarios = {"startup", "rss", "conn", "rtt", "key", "pipeline"};
  int runs = 3;
  int concurrency = 8;
  int client_threads = 1;
  int idle_connections = 1000;
  std::string press_key;  // a real key for the "keypress" scenario
  std::string display;    // our own X connection, for xtest, xtestlat and movelat
  pid_t x_server_pid = 0;  // its X server, whose CPU time xtest and pipeline report too
  bool rtt_one_cpu = true;   // round trips with client and server on one CPU
};

[[noreturn]] void usage(const std::string& why, int status = 2) {
  if (!why.empty()) std::cerr << "kb-bench: " << why << "\n";
  std::cerr << "usage: kb-bench (--server-cmd CMD | --attach PORT) [--server-output FILE] [--protocol bridge|echo] [--secret S] [--secret-file F]\n"
               "                [--env NAME=VALUE]... [--scenarios startup,rss,conn,rtt,key,keypress,pipeline,\n"
               "                 movelat,xtest,xtestlat,paired,portal]\n"
               "                [--press-key NAME (for keypress)] [--display :N (for movelat, xtest, xtestlat)]\n"
               "                [--x-server-pid PID (its CPU per event in xtest and pipeline)]\n"
               "                [--rtt-cpus one|free] [--reference-cmd CMD (an echo server, for paired)]\n"
               "                [--runs N] [--concurrency N] [--client-threads N] [--idle-connections N]\n";
  std::exit(status);
}

Options parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    auto number = [&] {
      const std::string v = value();
      try {
        return std::stoi(v);
      } catch (const std::exception&) {
        usage(a + " needs a number, not " + v);
      }
    };
    if (a == "--help") usage("", 0);
    else if (a == "--server-cmd") o.server_cmd = value();
    else if (a == "--reference-cmd") o.reference_cmd = value();
    else if (a == "--attach") o.attach_port = static_cast<std::uint16_t>(number());
    else if (a == "--server-output") o.server_output = value();
    else if (a == "--secret") o.secret = value();
    else if (a == "--secret-file") o.secret_file = value();
    else if (a == "--env") o.env.push_back(value());
    else if (a == "--protocol") {
      const std::string p = value();
      if (p != "bridge" && p != "echo") usage("unknown protocol " + p);
      o.echo = p == "echo";
    } else if (a == "--scenarios") {
      o.scenarios.clear();
      std::stringstream list(value());
      for (std::string s; std::getline(list, s, ',');) {
        static const std::set<std::string> known = {"startup",  "rss",     "conn",  "rtt",      "key", "keypress",
                                                    "pipeline", "movelat", "xtest", "xtestlat", "paired",
                                                    "portal"};
        if (!known.count(s)) usage("unknown scenario " + s);
        o.scenarios.insert(s);
      }
    } else if (a == "--runs") o.runs = std::max(1, number());
    else if (a == "--concurrency") o.concurrency = std::max(1, number());
    else if (a == "--client-threads") o.client_threads = std::max(1, number());
    else if (a == "--idle-connections") o.idle_connections = std::max(1, number());
    else if (a == "--press-key") o.press_key = value();
    else if (a == "--display") o.display = value();
    else if (a == "--x-server-pid") o.x_server_pid = number();
    else if (a == "--rtt-cpus") {
      const std::string v = value();
      if (v != "one" && v != "free") usage("--rtt-cpus takes one or free");
      o.rtt_one_cpu = v == "one";
    }
    else usage("unknown argument " + a);
  }
  const bool x_only = std::all_of(o.scenarios.begin(), o.scenarios.end(),
                                  [](const std::string& s) { return s == "xtest" || s == "xtestlat"; });
  if (x_only && o.server_cmd.empty() && o.attach_port == 0) {
    // XTest alone: no server to start.
  } else if (o.server_cmd.empty() == (o.attach_port == 0)) {
    usage("give either --server-cmd or --attach");
  }
  const bool needs_display = o.scenarios.count("xtest") || o.scenarios.count("xtestlat") || o.scenarios.count("movelat");
  if (needs_display && o.display.empty()) usage("xtest, xtestlat and movelat need --display");
  if (o.scenarios.count("paired") && (o.reference_cmd.empty() || o.echo)) {
    usage("paired measures a bridge beside the echo server that --reference-cmd starts");
  }
  if (x_only) return o;
  if (!o.echo && o.secret.empty() && (o.secret_file.empty() || o.attach_port)) {
    usage("a bridge needs --secret, or --secret-file with --server-cmd");
  }
  return o;
}

// Splits a command line the way a shell would for plain words, '...' and "...".
std::vector<std::string> split_command(const std::string& cmd) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (std::size_t i = 0; i < cmd.size(); ++i) {
    const char c = cmd[i];
    if (quote) {
      if (c == quote) quote = 0;
      else if (c == '\\' && quote == '"' && i + 1 < cmd.size()) word += cmd[++i];
      else word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == '\\' && i + 1 < cmd.size()) {
      word += cmd[++i];
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::exchange(word, {}));
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quote) throw std::invalid_argument("unbalanced quote in server command");
  if (in_word) words.push_back(word);
  if (words.empty()) throw std::invalid_argument("empty server command");
  return words;
}

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw std::runtime_error(std::string("no free port: ") + std::strerror(errno));
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// CPU time of all threads of a process, in ns.
double process_cpu_ns(pid_t pid) {
  double total = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    double ns = 0;
    if (in >> ns) total += ns;
  }
  return total;
}

// CPU time of the calling thread, in ns.
double thread_cpu_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// The server under test, in a folder of its own that goes away with it.
class Server {
 public:
  explicit Server(const Options& o) {
    std::string templ = (fs::temp_directory_path() / "kb-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
    if (!o.secret.empty()) {
      std::ofstream(dir_ / (o.secret_file.empty() ? "secret.txt" : o.secret_file)) << o.secret;
    }
    try {
      output_copy_ = o.server_output;
      start_on_a_free_port(o);
    } catch (...) {
      stop();
      std::error_code ec;
      fs::remove_all(dir_, ec);
      throw;
    }
  }
  ~Server() {
    stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  const fs::path& dir() const { return dir_; }
  double startup_ms() const { return startup_ms_; }

  // CPU time of all its threads, in ns.
  double cpu_ns() const { return process_cpu_ns(pid_); }

  // VmRSS in KiB.
  long rss_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    throw std::runtime_error("no VmRSS for the server");
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto end = Clock::now() + 3s;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    pid_ = -1;
    if (!output_copy_.empty()) {
      std::error_code ec;
      fs::copy_file(dir_ / "server.out", output_copy_, fs::copy_options::overwrite_existing, ec);
    }
  }

 private:
  // The server could not bind: the free port was taken before it did.
  struct PortTaken : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  // A port found free may be taken by another program before the server
  // binds it (a busy machine): then another port, a few times.
  void start_on_a_free_port(const Options& o) {
    for (int attempt = 1;; ++attempt) {
      port_ = free_port();
      try {
        start(o);
        return;
      } catch (const PortTaken&) {
        if (attempt == 5) throw;
      }
    }
  }

  void start(const Options& o) {
    auto args = split_command(o.server_cmd);
    for (auto& a : args) {
      for (auto at = a.find("{port}"); at != std::string::npos; at = a.find("{port}")) {
        a.replace(at, 6, std::to_string(port_));
      }
    }
    // The child runs elsewhere: a relative program path is taken from here.
    if (args[0].find('/') != std::string::npos) args[0] = fs::absolute(args[0]).string();

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string kv(*e);
      const auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env.erase("DISPLAY");  // never the session's desktop
    env.erase("WAYLAND_DISPLAY");
    env["APPDATA"] = dir_.string();
    for (const auto& kv : o.env) {
      const auto eq = kv.find('=');
      if (eq == std::string::npos) env.erase(kv);
      else env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    std::vector<std::string> env_list;
    for (const auto& [k, v] : env) env_list.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_list) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string out = (dir_ / "server.out").string();
    const std::string cwd = dir_.string();
    const std::string cannot_run = "cannot run " + args[0] + ": ";

    const auto t0 = Clock::now();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
      }
      if (::chdir(cwd.c_str()) == 0) ::execvpe(argv[0], argv.data(), envp.data());
      // Only plain system calls between fork and exec.
      const char* reason = std::strerror(errno);
      [[maybe_unused]] auto n = ::write(STDERR_FILENO, cannot_run.data(), cannot_run.size());
      n = ::write(STDERR_FILENO, reason, std::strlen(reason));
      n = ::write(STDERR_FILENO, "\n", 1);
      ::_exit(127);
    }
    // Wait for the port to accept, or for the child to give up. Whoever took
    // the port may be the one that accepts: the child must still run then.
    for (;;) {
      const bool accepted = accepts(port_);
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        const std::string output = read_text(out);
        const std::string what = "server exited before listening:\n" + output;
        if (output.find("Address already in use") != std::string::npos) throw PortTaken(what);
        throw std::runtime_error(what);
      }
      if (accepted) break;
      if (Clock::now() - t0 > 20s) throw std::runtime_error("server did not listen within 20 s");
      std::this_thread::sleep_for(100us);
    }
    startup_ms_ = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }

  fs::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  double startup_ms_ = 0;
  fs::path output_copy_;
};

// Puts this thread and every thread of `pids` on the CPU this thread runs on,
// and gives them their old CPU sets back at the end. On a virtual machine a
// wake-up across CPUs can cost tens of microseconds, more or less depending
// on what else runs; on one CPU a round trip measures the two programs.
class OneCpu {
 public:
  explicit OneCpu(std::initializer_list<pid_t> pids) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    pin(0, one);
    std::error_code ec;
    for (const pid_t pid : pids) {
      if (pid <= 0) continue;
      for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        pin(static_cast<pid_t>(std::stol(task.path().filename().string())), one);
      }
    }
  }
  ~OneCpu() {
    for (auto& [tid, mask] : saved_) ::sched_setaffinity(tid, sizeof mask, &mask);
  }
  OneCpu(const OneCpu&) = delete;
  OneCpu& operator=(const OneCpu&) = delete;

 private:
  void pin(pid_t tid, const cpu_set_t& one) {
    cpu_set_t old;
    if (::sched_getaffinity(tid, sizeof old, &old) == 0 && ::sched_setaffinity(tid, sizeof one, &one) == 0) {
      saved_.emplace_back(tid, old);
    }
  }
  std::vector<std::pair<pid_t, cpu_set_t>> saved_;
};

// Ends the run if a scenario hangs; the server children go with it (slot 0
// the server under test, slot 1 the reference beside it).
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : thread_([this, limit] { watch(limit); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void guard(pid_t pid, std::size_t slot = 0) { children_[slot] = pid; }

 private:
  void watch(std::chrono::seconds limit) {
    std::unique_lock lock(m_);
    if (cv_.wait_for(lock, limit, [this] { return done_; })) return;
    std::fprintf(stderr, "kb-bench: gave up after %lld s\n", static_cast<long long>(limit.count()));
    for (const auto& child : children_) {
      if (const pid_t pid = child; pid > 0) ::kill(pid, SIGKILL);
    }
    std::_Exit(3);
  }
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<pid_t> children_[2] = {-1, -1};
  std::thread thread_;
};

void print(const std::string& name, double value) {
  std::printf("%s %.6g\n", name.c_str(), value);
  std::fflush(stdout);
}

void progress(const std::string& what) { std::cerr << "kb-bench: " << what << "\n"; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void raise_fd_limit(std::size_t needed) {
  rlimit r{};
  ::getrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
  if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < needed) {
    throw std::runtime_error("RLIMIT_NOFILE is " + std::to_string(r.rlim_cur) + ", need " + std::to_string(needed));
  }
}

// The best of several runs: the highest rate, or the latency run with the lowest p99.
// The server's CPU time in ns so far, or a negative value when it is not ours to see.
using CpuClock = std::function<double()>;

// Also gives the least server CPU time per operation seen in any run.
Rate best_rate(int runs, const std::function<Rate()>& run, const CpuClock& cpu, double& cpu_us_per_op) {
  Rate best;
  cpu_us_per_op = -1;
  for (int i = 0; i < runs; ++i) {
    const double c0 = cpu();
    const Rate r = run();
    const double per_op = (cpu() - c0) / 1000.0 / static_cast<double>(std::max<std::size_t>(r.count, 1));
    if (r.failures > 0) throw std::runtime_error(std::to_string(r.failures) + " connection cycles failed");
    if (r.per_second > best.per_second) best = r;
    if (c0 >= 0 && (cpu_us_per_op < 0 || per_op < cpu_us_per_op)) cpu_us_per_op = per_op;
  }
  return best;
}

Latency best_latency(int runs, const std::function<Latency()>& run, std::size_t ops, const CpuClock& cpu,
                     double& cpu_us_per_op) {
  Latency best;
  cpu_us_per_op = -1;
  for (int i = 0; i < runs; ++i) {
    const double c0 = cpu();
    const Latency l = run();
    const double per_op = (cpu() - c0) / 1000.0 / static_cast<double>(ops);
    if (i == 0 || l.p99_us < best.p99_us) best = l;
    if (c0 >= 0 && (cpu_us_per_op < 0 || per_op < cpu_us_per_op)) cpu_us_per_op = per_op;
  }
  return best;
}

// best_rate with more than one CPU clock: per_op[i] is the least CPU time per
// operation that clocks[i] saw in any run (negative when it cannot see any).
Rate best_rate_on(int runs, const std::function<Rate()>& run, const std::vector<CpuClock>& clocks,
                  std::vector<double>& per_op) {
  Rate best;
  per_op.assign(clocks.size(), -1);
  for (int i = 0; i < runs; ++i) {
    std::vector<double> c0;
    for (const auto& c : clocks) c0.push_back(c());
    const Rate r = run();
    const double n = static_cast<double>(std::max<std::size_t>(r.count, 1));
    for (std::size_t k = 0; k < clocks.size(); ++k) {
      if (c0[k] < 0) continue;
      const double us = (clocks[k]() - c0[k]) / 1000.0 / n;
      if (per_op[k] < 0 || us < per_op[k]) per_op[k] = us;
    }
    if (r.failures > 0) throw std::runtime_error(std::to_string(r.failures) + " connection cycles failed");
    if (r.per_second > best.per_second) best = r;
  }
  return best;
}

void print_cpu(const std::string& name, double us) {
  if (us >= 0) print(name, us);
}

std::string secret_of(const Options& o, const Server& server) {
  if (!o.secret.empty()) return o.secret;
  std::string s = read_text(server.dir() / o.secret_file);
  s.erase(0, s.find_first_not_of(" \t\r\n"));
  s.erase(s.find_last_not_of(" \t\r\n") + 1);
  return s;
}

constexpr int RTT_SAMPLES = 20000;
constexpr int RTT_WARMUP = 2000;
constexpr std::size_t RTT_OPS = RTT_SAMPLES + RTT_WARMUP;
constexpr int MOVE_SAMPLES = 3000;
constexpr int MOVE_WARMUP = 200;

int run(const Options& o) {
  raise_fd_limit(static_cast<std::size_t>(o.idle_connections) + 64);
  Watchdog watchdog(300s);
  auto has = [&](const char* s) { return o.scenarios.count(s) > 0; };

  const CpuClock x_server_cpu = [&] { return o.x_server_pid > 0 ? process_cpu_ns(o.x_server_pid) : -1.0; };
  if (has("xtest")) {
    progress("XTest relative motion + XFlush, direct");
    std::vector<double> cpu_us;
    const Rate r = best_rate_on(o.runs, [&] { return xtest_moves(o.display, 1500ms); }, {thread_cpu_ns, x_server_cpu},
                                cpu_us);
    print("xtest_moves_per_s", r.per_second);
    print_cpu("xtest_cpu_us", cpu_us[0]);  // the XTest client's own
    print_cpu("xtest_xserver_cpu_us", cpu_us[1]);
  }
  if (has("xtestlat")) {
    progress("XTest move until XQueryPointer sees it, direct");
    XTestMover mover(o.display);
    double none = 0;
    const Latency l = best_latency(
        o.runs, [&] { return pointer_latency(o.display, std::ref(mover), MOVE_SAMPLES, MOVE_WARMUP); }, 1,
        [] { return -1.0; }, none);
    print("xtestlat_p50_us", l.p50_us);
    print("xtestlat_p99_us", l.p99_us);
  }
  if (o.server_cmd.empty() && !o.attach_port) return 0;

  if (has("startup") && !o.attach_port) {
    std::vector<double> ms;
    for (int i = 0; i < std::max(5, o.runs); ++i) {
      Server s(o);
      watchdog.guard(s.pid());
      ms.push_back(s.startup_ms());
    }
    print("startup_ms", median(ms));
  }

  std::unique_ptr<Server> server;
  if (!o.attach_port) {
    server = std::make_unique<Server>(o);
    watchdog.guard(server->pid());
  }
  Target target{server ? server->port() : o.attach_port, o.echo, ""};
  if (!o.echo) target.secret = server ? secret_of(o, *server) : o.secret;
  const CpuClock cpu = [&] { return server ? server->cpu_ns() : -1.0; };

  if (has("rss") && server) {
    std::this_thread::sleep_for(200ms);  // let start-up settle
    const long idle = server->rss_kib();
    print("rss_idle_kib", static_cast<double>(idle));
    progress("opening " + std::to_string(o.idle_connections) + " idle connections");
    IdleConnections conns;
    const std::size_t n = conns.open(target, static_cast<std::size_t>(o.idle_connections));
    if (n != static_cast<std::size_t>(o.idle_connections)) {
      throw std::runtime_error("only " + std::to_string(n) + " connections opened");
    }
    std::this_thread::sleep_for(200ms);
    const long loaded = server->rss_kib();
    print("rss_loaded_kib", static_cast<double>(loaded));
    print("rss_per_conn_kib", static_cast<double>(loaded - idle) / static_cast<double>(n));
    conns.close_all();
  }
  if (has("conn")) {
    progress("connection cycles");
    double cpu_us = 0;
    const Rate r = best_rate(
        o.runs, [&] { return connection_rate(target, o.concurrency, o.client_threads, 1500ms); }, cpu, cpu_us);
    print("conn_per_s", r.per_second);
    print_cpu("conn_cpu_us", cpu_us);
  }
  std::optional<OneCpu> one_cpu;
  if (o.rtt_one_cpu && (has("rtt") || has("key") || has("keypress"))) {
    one_cpu.emplace({server ? server->pid() : -1});
  }
  if (has("rtt")) {
    progress("round trips (not JSON)");
    const auto expect = o.echo ? NOT_JSON : INVALID_JSON_REPLY;
    double cpu_us = 0;
    const Latency l = best_latency(
        o.runs, [&] { return round_trip(target, NOT_JSON, expect, RTT_SAMPLES, RTT_WARMUP); }, RTT_OPS, cpu, cpu_us);
    print("rtt_p50_us", l.p50_us);
    print("rtt_p99_us", l.p99_us);
    print_cpu("rtt_cpu_us", cpu_us);
  }
  if (has("key") && !o.echo) {
    progress("round trips (KEY_INPUT)");
    double cpu_us = 0;
    const Latency l = best_latency(
        o.runs, [&] { return round_trip(target, EMPTY_KEY_PRESS, KEY_INPUT_REPLY, RTT_SAMPLES, RTT_WARMUP); },
        RTT_OPS, cpu, cpu_us);
    print("key_p50_us", l.p50_us);
    print("key_p99_us", l.p99_us);
    print_cpu("key_cpu_us", cpu_us);
  }
  if (has("keypress") && !o.echo) {
    if (o.press_key.empty()) usage("keypress needs --press-key");
    progress("round trips (KEY_INPUT press " + o.press_key + ")");
    const std::string message = key_press(o.press_key);
    double cpu_us = 0;
    const Latency l = best_latency(
        o.runs, [&] { return round_trip(target, message, KEY_INPUT_REPLY, RTT_SAMPLES, RTT_WARMUP, ERROR_REPLY); },
        RTT_OPS, cpu, cpu_us);
    print("keypress_p50_us", l.p50_us);
    print("keypress_p99_us", l.p99_us);
    print("keypress_errors", static_cast<double>(l.refused));
    print_cpu("keypress_cpu_us", cpu_us);
  }
  one_cpu.reset();
  if (has("paired")) {
    Options echo_options;
    echo_options.server_cmd = o.reference_cmd;
    Server echo(echo_options);
    watchdog.guard(echo.pid(), 1);
    const Target echo_target{echo.port(), true, ""};
    progress("round trips in turn: echo, not JSON, KEY_INPUT");
    std::optional<OneCpu> pinned;
    if (o.rtt_one_cpu) pinned.emplace({server ? server->pid() : -1, echo.pid()});
    std::vector<Latency> best;
    for (int i = 0; i < o.runs; ++i) {
      auto l = interleaved_round_trips({{echo_target, std::string(NOT_JSON), std::string(NOT_JSON)},
                                        {target, std::string(NOT_JSON), std::string(INVALID_JSON_REPLY)},
                                        {target, std::string(EMPTY_KEY_PRESS), std::string(KEY_INPUT_REPLY)}},
                                       RTT_SAMPLES, RTT_WARMUP);
      // The quietest run: the one whose echo tail is lowest.
      if (best.empty() || l[0].p99_us < best[0].p99_us) best = std::move(l);
    }
    pinned.reset();
    echo.stop();
    watchdog.guard(-1, 1);
    const char* names[] = {"paired_echo", "paired_rtt", "paired_key"};
    for (std::size_t k = 0; k < 3; ++k) {
      print(std::string(names[k]) + "_p50_us", best[k].p50_us);
      print(std::string(names[k]) + "_p99_us", best[k].p99_us);
    }
  }
  if (has("pipeline")) {
    progress("pipelined MOUSE_MOVE");
    std::vector<double> cpu_us;
    const Rate r =
        best_rate_on(o.runs, [&] { return pipelined(target, 1500ms, 2'000'000); }, {cpu, x_server_cpu}, cpu_us);
    print("pipeline_msg_per_s", r.per_second);
    print_cpu("pipeline_cpu_us", cpu_us[0]);
    print_cpu("pipeline_xserver_cpu_us", cpu_us[1]);
  }
  if (has("movelat") && !o.echo) {
    progress("MOUSE_MOVE until XQueryPointer sees it");
    Sender sender(target);
    const std::string moves[2] = {mouse_move(3, -2), mouse_move(-3, 2)};
    const Mover send = [&](int dx, int) { sender.send(moves[dx > 0 ? 0 : 1]); };
    double cpu_us = 0;
    const Latency l = best_latency(
        o.runs, [&] { return pointer_latency(o.display, send, MOVE_SAMPLES, MOVE_WARMUP); },
        MOVE_SAMPLES + MOVE_WARMUP, cpu, cpu_us);
    print("movelat_p50_us", l.p50_us);
    print("movelat_p99_us", l.p99_us);
    print_cpu("movelat_cpu_us", cpu_us);
  }
#if !defined(_WIN32) && !defined(__APPLE__)
  if (has("portal") && !o.echo) {
    progress("through the portal: the bridge beside a direct client");
    const PortalFigures f = measure_portal(target, 1500ms, 200, o.runs);
    print("portal_direct_moves_per_s", f.direct_moves.per_second);
    print("portal_bridge_moves_per_s", f.bridge_moves.per_second);
    print("portal_bridge_motion_calls_per_s", f.bridge_motion_calls_per_s);
    print("portal_bridge_vs_direct_moves", f.bridge_moves.per_second / f.direct_moves.per_second);
    print("portal_direct_key_p50_us", f.direct_key.p50_us);
    print("portal_direct_key_p99_us", f.direct_key.p99_us);
    print("portal_bridge_key_reply_p50_us", f.bridge_key_reply.p50_us);
    print("portal_bridge_key_reply_p99_us", f.bridge_key_reply.p99_us);
    print("portal_bridge_key_delivered_p50_us", f.bridge_key_delivered.p50_us);
    print("portal_bridge_key_delivered_p99_us", f.bridge_key_delivered.p99_us);
  }
#endif
  if (server) server->stop();
  return 0;
}

}  // namespace
}  // namespace kb::bench

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return kb::bench::run(kb::bench::parse_args(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kb-bench: %s\n", e.what());
    return 1;
  }
}
