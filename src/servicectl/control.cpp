#include "servicectl/control.hpp"

#include "platform/system.hpp"

namespace servicectl {

State serviceState(platform::ServiceControl& control) {
  auto manager = control.connect(platform::ManagerAccess::Connect);
  if (!manager) return {};
  auto service = (*manager)->open(platform::kServiceName, platform::ServiceAccess::QueryStatus);
  if (!service) return {};
  auto state = (*service)->state();
  return {true, state && *state == platform::ServiceState::Running};
}

bool WakeThrottle::pass(std::chrono::milliseconds now) {
  std::int64_t last = last_.load();
  for (;;) {
    if (last != kNever && now.count() - last < kWakeEvery.count()) return false;
    // Another task may have taken the turn meanwhile; then `last` is reloaded and checked again.
    if (last_.compare_exchange_weak(last, now.count())) return true;
  }
}

WakeThrottle& wakeThrottle() {
  static WakeThrottle throttle;
  return throttle;
}

void wake(platform::ServiceControl& control, WakeThrottle& throttle, std::chrono::milliseconds now) {
  if (!throttle.pass(now)) return;
  auto manager = control.connect(platform::ManagerAccess::Connect);
  if (!manager) return;
  auto service = (*manager)->open(platform::kServiceName, platform::ServiceAccess::StartAndQuery);
  if (!service) return;
  auto state = (*service)->state();
  // A start sent twice is harmless: the second one is refused.
  if (!state || *state != platform::ServiceState::Running) (*service)->start();
}

void wake(platform::ServiceControl& control) { wake(control, wakeThrottle(), platform::uptime()); }

base::MaybeError restartService(platform::ServiceControl& control) {
  auto manager = control.connect(platform::ManagerAccess::Connect);
  if (!manager) return manager.error().wrap("не подключился к диспетчеру служб");
  auto service = (*manager)->open(platform::kServiceName, platform::ServiceAccess::StartStopAndQuery);
  if (!service) return service.error().wrap("служба не открылась (возможно, не хватает прав)");
  // A service that was not running has nothing to stop; one that is running
  // already when the start comes needs nothing more.
  auto stopped = (*service)->stop();
  if (stopped && stopped->fault != platform::ControlFault::NotActive)
    return stopped->error.wrap("служба не остановилась");
  auto started = (*service)->start();
  if (started && started->fault != platform::ControlFault::AlreadyRunning)
    return started->error.wrap("служба остановлена, но не запустилась сразу — подождите несколько секунд");
  return std::nullopt;
}

}  // namespace servicectl
