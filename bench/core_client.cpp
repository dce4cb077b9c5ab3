// The proxy core as a process of its own, so that a benchmark reads its CPU
// time and memory from /proc exactly as it reads those of another client.
//   core_client <configuration document>
// Runs the document's entry points until SIGTERM or SIGINT; warnings of the
// core go to standard error.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "core/config/load.hpp"
#include "core/instance.hpp"

namespace {

// A client left behind by a benchmark that could not stop it ends on its own.
constexpr long kLongestRunSeconds = 3600;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: core_client <configuration document>\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto config = core::config::Load(text, "json");
  if (!config) {
    std::fprintf(stderr, "load: %s\n", config.error().text().c_str());
    return 1;
  }

  // Blocked before the core's thread exists, which inherits the mask, so the
  // signals reach only the wait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  core::Options options;
  options.warn = [](std::string_view w) { std::fprintf(stderr, "core: %.*s\n", static_cast<int>(w.size()), w.data()); };
  auto instance = core::Instance::create(*config, std::move(options));
  if (!instance) {
    std::fprintf(stderr, "create: %s\n", instance.error().text().c_str());
    return 1;
  }
  if (auto err = (*instance)->start()) {
    std::fprintf(stderr, "start: %s\n", err->text().c_str());
    return 1;
  }
  // A debugger or tracer attaching interrupts the wait; only a stop signal
  // or the time limit ends it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLongestRunSeconds);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    timespec limit{std::max<long>(left.count(), 0), 0};
    if (sigtimedwait(&stopSignals, nullptr, &limit) >= 0 || errno != EINTR) break;
  }
  (*instance)->close();
  return 0;
}
