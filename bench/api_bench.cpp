// Round trips of the backend client against the stand-in backend on loopback:
// each request on a connection of its own (TCP, TLS, one HTTP exchange), as
// the desktop program sends them.
//   api_bench <origin> [requests] [threads]
// SSL_CERT_FILE must name the stand-in's authority.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/client.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  double seconds = 0;
  int failed = 0;
  std::vector<double> micros;
};

Run measure(const api::Client& client, int requests, int threads, bool authenticated) {
  Run run;
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  std::vector<std::vector<double>> perThread(static_cast<std::size_t>(threads));
  auto started = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      while (next.fetch_add(1) < requests) {
        auto begin = Clock::now();
        bool ok = authenticated ? client.Config({{"nl-1", 40}}).ok() : client.Update().ok();
        if (!ok) ++failed;
        perThread[static_cast<std::size_t>(t)].push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
      }
    });
  }
  for (auto& w : workers) w.join();
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  run.failed = failed;
  for (auto& v : perThread) run.micros.insert(run.micros.end(), v.begin(), v.end());
  std::sort(run.micros.begin(), run.micros.end());
  return run;
}

void print(const char* what, int threads, const Run& run) {
  auto at = [&](double q) { return run.micros[static_cast<std::size_t>(q * (run.micros.size() - 1))] / 1000; };
  std::printf(
      "%-22s %2d thread(s): %7.1f requests/s, p50 %6.2f ms, p99 %6.2f "
      "ms, failed %d\n",
      what, threads, static_cast<double>(run.micros.size()) / run.seconds, at(0.5), at(0.99), run.failed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: api_bench <origin> [requests] [threads]\n");
    return 2;
  }
  const int requests = argc > 2 ? std::atoi(argv[2]) : 500;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 8;
  auto http = api::HttpsClient::create({});
  if (!http) {
    std::fprintf(stderr, "%s\n", http.error().text().c_str());
    return 1;
  }
  std::string token;
  api::ClientSettings settings;
  settings.origin = argv[1];
  settings.version = "0.3.29";
  settings.token = [&] { return token; };
  api::Client client(*http, settings);
  auto signedIn = client.Verify("bench@velto.test", "123456");
  if (!signedIn.ok()) {
    std::fprintf(stderr, "sign-in failed: %s\n", api::failureText(*signedIn.failure).c_str());
    return 1;
  }
  token = *signedIn.value;

  measure(client, 20, 1, false);  // warm-up
  print("version check", 1, measure(client, requests, 1, false));
  print("version check", threads, measure(client, requests, threads, false));
  print("configuration (auth)", 1, measure(client, requests, 1, true));
  print("configuration (auth)", threads, measure(client, requests, threads, true));
  return 0;
}
