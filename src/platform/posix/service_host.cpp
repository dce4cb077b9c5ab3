#include "platform/service_host.hpp"

#include <signal.h>

#include "platform/posix/stop_signals.hpp"

namespace platform {
namespace {

// systemd (or a person at a console) stops the service with SIGTERM or SIGINT;
// there is no status to report back beyond exiting.
class SignalControls final : public SvcControls {
 public:
  SvcControl next() override {
    sigset_t set = stopSignals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    return SvcControl::Stop;
  }
};

}  // namespace

base::MaybeError runServiceDispatcher(const std::string&, SvcExecute execute) {
  SignalControls controls;
  execute(controls, [](const SvcStatus&) {});
  return std::nullopt;
}

}  // namespace platform
