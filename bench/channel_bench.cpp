// Round trips of "status" over the control channel of a running service:
// one connection asking back to back, then many connections at once.
//   channel_bench <channel name> [requests per connection] [connections]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_channel.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  std::vector<double> micros;
  double seconds = 0;
  int failures = 0;
};

// One connection, `count` requests in a row; latencies appended to `out`.
int askMany(const std::string& name, int count, std::vector<double>& out) {
  auto conn = platform::dialLocal(name, std::chrono::seconds(5));
  if (!conn) return count;
  const std::string request = "{\"kind\":\"status\"}\n";
  std::string buf;
  char chunk[4096];
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    auto deadline = start + std::chrono::seconds(30);
    if ((*conn)->writeAll(request, deadline)) return failures + count - i;
    for (;;) {
      auto lf = buf.find('\n');
      if (lf != std::string::npos) {
        if (buf.compare(0, 10, "{\"ok\":true") != 0) ++failures;
        buf.erase(0, lf + 1);
        break;
      }
      auto n = (*conn)->readSome(chunk, sizeof chunk, deadline);
      if (!n || *n == 0) return failures + count - i;
      buf.append(chunk, *n);
    }
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return failures;
}

Run measure(const std::string& name, int requests, int connections) {
  Run run;
  std::mutex mu;
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&] {
      std::vector<double> mine;
      mine.reserve(requests);
      int failed = askMany(name, requests, mine);
      std::lock_guard lock(mu);
      run.micros.insert(run.micros.end(), mine.begin(), mine.end());
      run.failures += failed;
    });
  }
  for (auto& t : threads) t.join();
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(run.micros.begin(), run.micros.end());
  return run;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

void report(const char* label, const Run& run) {
  std::printf("%-28s %8zu requests  %10.0f req/s  p50 %7.1f us  p99 %7.1f us  failures %d\n", label,
              run.micros.size(), static_cast<double>(run.micros.size()) / run.seconds, percentile(run.micros, 0.5),
              percentile(run.micros, 0.99), run.failures);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: channel_bench <channel name> [requests per connection] [connections]\n");
    return 2;
  }
  std::string name = argv[1];
  int requests = argc > 2 ? std::atoi(argv[2]) : 20000;
  int connections = argc > 3 ? std::atoi(argv[3]) : 200;

  measure(name, 500, 1);  // warm-up
  Run single = measure(name, requests, 1);
  report("one connection", single);
  Run many = measure(name, std::max(1, requests / connections * 5), connections);
  report((std::to_string(connections) + " connections at once").c_str(), many);
  return single.failures + many.failures == 0 ? 0 : 1;
}
