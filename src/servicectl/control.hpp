#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/error.hpp"
#include "platform/service_control.hpp"

// The desktop program's hold on the service: whether it is there, waking it,
// restarting it. All of it works with an ordinary user's rights, which the
// installation grants on the service object.
namespace servicectl {

struct State {
  bool installed = false;
  bool running = false;
};

State serviceState(platform::ServiceControl& control);

inline constexpr std::chrono::milliseconds kWakeEvery{5000};

// At most one wake attempt per kWakeEvery, for the whole process. Several
// tasks may ask at once; checking and taking the turn is one atomic step.
class WakeThrottle {
 public:
  // True when the turn was taken: nothing passed within kWakeEvery before `now`.
  bool pass(std::chrono::milliseconds now);

 private:
  static constexpr std::int64_t kNever = INT64_MIN;
  std::atomic<std::int64_t> last_{kNever};
};

// The process's own throttle.
WakeThrottle& wakeThrottle();

// Starts the service when it is installed and not running; silent. `now` is
// on the same monotonic clock for every call.
void wake(platform::ServiceControl& control, WakeThrottle& throttle, std::chrono::milliseconds now);
void wake(platform::ServiceControl& control);

// Stops the service and starts it again at once, without waiting for the stop.
base::MaybeError restartService(platform::ServiceControl& control);

}  // namespace servicectl
