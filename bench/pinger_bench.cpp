// The latency probe over many loopback hosts at once: wall time and the
// threads it used. Goals: every host measured at the same time (200 hosts
// whose first handshake waits for the SYN to be sent again take about one
// second, not 200; 50 hosts of which 10 never answer take about 7.5 s, three
// attempts of 2.5 s), and one thread for all connections, with at most eight
// more only while host names are being looked up.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "pinger/pinger.hpp"
#include "support/held_listener.hpp"

namespace {

using namespace std::chrono_literals;

int threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return 0;
}

struct Run {
  const char* what;
  int hosts;
  int silent;  // held and never released
  bool slowFirst;
  bool names;  // hosts given as names, through a resolver stand-in
  std::chrono::milliseconds releaseAfter;
};

void run(const Run& r) {
  std::vector<testing_support::ListenSpec> specs;
  pinger::Hosts input;
  for (int i = 1; i <= r.hosts; ++i) {
    std::string address = "127.0.0." + std::to_string(i);
    specs.push_back({address, r.slowFirst || i > r.hosts - r.silent});
    input["n" + std::to_string(i)] = r.names ? "host" + std::to_string(i) + ".invalid" : address;
  }
  std::uint16_t port = 0;
  auto listeners = testing_support::listenOnOnePort(specs, port);
  if (listeners.size() != specs.size()) {
    std::printf("%s: no common free port\n", r.what);
    return;
  }
  // Stands in for a resolver that takes 20 ms a name; nothing leaves the machine.
  pinger::Lookup lookup = [](const std::string& host) -> base::Result<std::vector<std::string>> {
    std::this_thread::sleep_for(20ms);
    auto digits = host.substr(4, host.find('.') - 4);
    return std::vector<std::string>{"127.0.0." + digits};
  };

  std::atomic<bool> done{false};
  std::atomic<int> peak{0};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), threadCount());
      std::this_thread::sleep_for(1ms);
    }
  });
  std::thread release([&] {
    std::this_thread::sleep_for(r.releaseAfter);
    for (int i = 0; i < r.hosts - r.silent; ++i) listeners[static_cast<std::size_t>(i)]->release();
  });
  std::this_thread::sleep_for(5ms);
  int baseline = threadCount();  // this one, the sampler and the releaser
  peak = baseline;

  auto start = std::chrono::steady_clock::now();
  auto got = pinger::Pinger(port, lookup).Measure(input);
  auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  done = true;
  sampler.join();
  release.join();
  std::printf("%-52s wall %6.2f s, threads used %d, answers %zu of %d\n", r.what, wall, 1 + peak - baseline, got.size(),
              r.hosts);
}

}  // namespace

int main() {
  // Answers here come from the time one thread takes to start 600
  // connections and take in their completions, not from the network.
  run({"200 loopback hosts, handshakes under 1 ms", 200, 0, false, false, 0ms});
  run({"200 loopback hosts, first handshake after a SYN retry", 200, 0, true, false, 100ms});
  // Released after every lookup is done, so each first handshake is slow.
  run({"200 host names (20 ms lookups), SYN retry", 200, 0, true, true, 700ms});
  run({"50 loopback hosts, 10 never answer", 50, 10, true, false, 100ms});
  return 0;
}
