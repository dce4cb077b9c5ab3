// A small program around the browser host for the browser test next to it:
// the real page, the real binding prelude, one synchronous and two
// asynchronous bindings. Prints the page line and runs until SIGTERM/SIGINT.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "bindings/bindings.hpp"
#include "webhost/browser_host.hpp"

namespace {

using webhost::Arg;
using webhost::Param;

}  // namespace

int main() {
  // The signals are taken by a thread of their own (every thread started
  // from here inherits the blocked set), so ending is an ordinary call.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  auto started = webhost::BrowserHost::start();
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().text().c_str());
    return 1;
  }
  auto& host = **started;
  host.init(bindings::prelude());
  host.bind("veltoEcho", {Param::Text}, [](const std::vector<Arg>& a) { return std::get<std::string>(a[0]); });
  host.bind("veltoPoke", {}, [&host](const std::vector<Arg>&) {
    host.eval("window.poked = (window.poked || 0) + 1");
    return std::string("{\"data\":null}");
  });
  // Answers after the given number of milliseconds.
  auto slow = [](const std::vector<Arg>& a) {
    auto ms = static_cast<int>(std::get<double>(a[0]));
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return "{\"data\":" + std::to_string(ms) + "}";
  };
  for (auto [name, gated] : {std::pair{"veltoSlow", false}, std::pair{"veltoGated", true}}) {
    if (auto e = bindings::bindAsync(host, session::gate(), name, {Param::Number}, gated, slow)) {
      std::fprintf(stderr, "%s\n", e->text().c_str());
      return 1;
    }
  }
  std::thread([&host, stops] {
    int sig = 0;
    sigwait(&stops, &sig);
    host.terminate();
  }).detach();
  host.navigate(host.address());
  host.run();
  bindings::stop(host);
  return 0;
}
