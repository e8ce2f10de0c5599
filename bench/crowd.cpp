// The owner beside a crowd of strangers, from many loopback addresses: a
// crowd of connections that never authenticate, or that send a wrong "AUTH",
// each opened again the moment the bridge drops it, while the owner's client
// connects and authenticates again and again, with a network round trip
// added on its side. Prints, per crowd, how long each of the owner's attempts
// took from its connect to the "SUCCESS" reply, their median, how many made
// it within the goal, the median time of the owner's TCP connect, and how
// often the kernel's accept queue overflowed meanwhile (ListenOverflows of
// /proc/net/netstat). Run against a bridge that listens on 127.0.0.1:
//
//   kb-bench-crowd --attach PORT --secret PIN [--attempts 10] [--goal-ms 2000]
//                  [--rtt-ms 0] [--crowds NAME,...]
//
// Crowds (by name): idle-32x16, idle-256x1, idle-300x1 (connections that send
// nothing), guess-64x4, guess-254x1 (a wrong "AUTH", again and again), and
// the accept-queue crowds accept-16000x1, accept-254x78. The owner connects
// from 127.0.0.5; the crowds from 127.3.0.0/16 and up.
#include "bench/crowd_client.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kb::crowd;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct CrowdSpec {
  const char* name;
  const char* text;
  Kind kind;
  int addresses, per_address;
};

constexpr CrowdSpec CROWDS[] = {
    {"idle-32x16", "512 idle connections from 32 addresses", Kind::idle, 32, 16},
    {"idle-256x1", "256 addresses, one idle connection each", Kind::idle, 256, 1},
    {"idle-300x1", "300 addresses, one idle connection each", Kind::idle, 300, 1},
    {"guess-64x4", "64 addresses guessing, 4 connections each", Kind::guess, 64, 4},
    {"guess-254x1", "254 addresses guessing, one connection each", Kind::guess, 254, 1},
    {"accept-16000x1", "16 000 addresses, one idle connection each", Kind::idle, 16'000, 1},
    {"accept-254x78", "254 addresses, 78 idle connections each", Kind::idle, 254, 78},
};

[[noreturn]] void usage(const char* why) {
  std::cerr << why
            << "\nusage: kb-bench-crowd --attach PORT --secret PIN [--attempts N] [--goal-ms MS] [--rtt-ms MS]"
               " [--crowds NAME,...]\ncrowds:";
  for (const auto& c : CROWDS) std::cerr << ' ' << c.name;
  std::cerr << '\n';
  std::exit(2);
}

void raise_descriptor_limit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  std::string secret;
  int attempts = 10;
  int goal_ms = 2000;
  int rtt_ms = 0;
  std::string chosen = "idle-32x16,idle-300x1";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) usage("every option needs a value");
    const std::string v = argv[++i];
    if (a == "--attach") port = static_cast<std::uint16_t>(std::atoi(v.c_str()));
    else if (a == "--secret") secret = v;
    else if (a == "--attempts") attempts = std::max(1, std::atoi(v.c_str()));
    else if (a == "--goal-ms") goal_ms = std::max(1, std::atoi(v.c_str()));
    else if (a == "--rtt-ms") rtt_ms = std::max(0, std::atoi(v.c_str()));
    else if (a == "--crowds") chosen = v;
    else usage("unknown option");
  }
  if (port == 0 || secret.empty()) usage("--attach and --secret are needed");
  raise_descriptor_limit();

  std::vector<const CrowdSpec*> crowds;
  std::istringstream names(chosen);
  for (std::string name; std::getline(names, name, ',');) {
    const auto it = std::find_if(std::begin(CROWDS), std::end(CROWDS), [&](const CrowdSpec& c) { return name == c.name; });
    if (it == std::end(CROWDS)) usage(("no crowd named " + name).c_str());
    crowds.push_back(&*it);
  }
  for (const CrowdSpec* c : crowds) {
    Crowd crowd(port, c->kind, c->addresses, c->per_address);
    // Let the crowd take every place first; a guessing crowd, until each of
    // its addresses has failed once (their first tries come at once and are
    // worked off at the shared rate).
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (int i = 0; c->kind == Kind::guess && crowd.guesses() < c->addresses + 20 && i < 900; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const long overflows_before = listen_overflows();
    const auto started = Clock::now();
    int within = 0;
    std::vector<double> totals, connects;
    std::printf("%s, owner round trip %d ms:", c->text, rtt_ms);
    for (int i = 0; i < attempts; ++i) {
      const Attempt at = owner_attempt(port, secret, std::chrono::milliseconds(rtt_ms), std::chrono::seconds(10));
      if (at.total_ms >= 0) {
        std::printf(" %.1f", at.total_ms);
        totals.push_back(at.total_ms);
      } else {
        std::printf(" failed");
        totals.push_back(10'000);  // counts as the longest in the median
      }
      if (at.connect_ms >= 0) connects.push_back(at.connect_ms);
      if (at.total_ms >= 0 && at.total_ms <= goal_ms) ++within;
      std::fflush(stdout);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf(" ms; median %.1f ms; %d of %d within %d ms; TCP connect median %.1f ms; "
                "ListenOverflows +%ld in %.1f s; the crowd reconnected %ld times",
                median(totals), within, attempts, goal_ms, median(connects), listen_overflows() - overflows_before,
                seconds, crowd.reconnects());
    if (c->kind == Kind::guess) std::printf(" and made %ld guesses", crowd.guesses());
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
