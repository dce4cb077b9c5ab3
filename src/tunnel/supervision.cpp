// The watchdog that probes a working tunnel and reconnects it when it stalls,
// and the retry task that keeps reconnecting after a failed reconnect.
#include <thread>

#include "tunnel/manager.hpp"

namespace tunnel {
namespace {

constexpr auto kFirstProbeAfter = std::chrono::seconds(30);
constexpr auto kNextProbeAfter = std::chrono::seconds(5);
constexpr auto kWatchdogProbeLimit = std::chrono::seconds(5);
constexpr int kFailuresBeforeReconnect = 2;

std::chrono::milliseconds retryWait(int attemptsSoFar) {
  switch (attemptsSoFar) {
    case 0: return std::chrono::seconds(5);
    case 1: return std::chrono::seconds(10);
    case 2: return std::chrono::seconds(20);
    default: return std::chrono::seconds(30);
  }
}

}  // namespace

void Manager::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(tasksMu_);
    ++tasks_;
  }
  std::thread([this, task = std::move(task)] {
    task();
    std::lock_guard lock(tasksMu_);
    if (--tasks_ == 0) tasksDone_.notify_all();
  }).detach();
}

void Manager::startWatchdog() {
  stopWatchdog();
  watchdogStop = std::make_shared<common::StopSignal>();
  auto stop = watchdogStop;
  auto entry = check;
  auto gen = generation;
  auto seen = attemptCancelsSeen_;
  spawn([this, stop, entry, gen, seen] { watchdogTask(stop, entry, gen, seen); });
}

void Manager::stopWatchdog() {
  if (!watchdogStop) return;
  watchdogStop->raise();
  watchdogStop.reset();
}

void Manager::watchdogTask(std::shared_ptr<common::StopSignal> stop, CheckEntry entry, std::uint64_t gen,
                           std::uint64_t seen) {
  int failures = 0;
  for (;;) {
    if (deps_.clock.waitOrStop(*stop, failures == 0 ? kFirstProbeAfter : kNextProbeAfter)) return;
    bool ok = deps_.health(entry, 1, kWatchdogProbeLimit);
    std::lock_guard lock(mu);
    // A cancel closes the core first, so a probe that failed meanwhile is not the tunnel's fault.
    if (stopping || generation != gen || cancelledSince(seen)) return;
    if (ok) {
      failures = 0;
      continue;
    }
    ++failures;
    deps_.journal.add(journal::kWarn, "сторож: проверка туннеля не прошла (" + std::to_string(failures) + ")");
    if (failures < kFailuresBeforeReconnect) continue;
    deps_.journal.add(journal::kWarn, "туннель завис — переподключаюсь");
    if (connectLocked(seen) && !stopping && !cancelled()) startRetry();
    return;
  }
}

void Manager::startRetry() {
  retrying = true;
  setPhase({.phase = std::string(proto::kPhaseConnecting), .node = nodeCode(), .error = status.Error, .retry = true});
  auto gen = generation;
  auto seen = attemptCancelsSeen_;
  spawn([this, gen, seen] { retryTask(gen, seen); });
}

void Manager::retryTask(std::uint64_t gen, std::uint64_t seen) {
  for (int attempt = 0;;) {
    // The wait is not cut short by a disconnect or a new connect; they are
    // noticed on waking. Only the manager closing or going away ends it early.
    if (deps_.clock.waitOrStop(closing_, retryWait(attempt))) return;
    std::lock_guard lock(mu);
    if (stopping || generation != gen || cancelledSince(seen)) {
      if (generation == gen) retrying = false;
      return;
    }
    ++attempt;
    deps_.journal.add(journal::kInfo, "повтор подключения №" + std::to_string(attempt));
    auto err = connectLocked(seen);
    if (!err || stopping || cancelled()) {
      retrying = false;
      return;
    }
    gen = generation;
    setPhase({.phase = std::string(proto::kPhaseConnecting), .node = nodeCode(), .error = status.Error, .retry = true});
  }
}

}  // namespace tunnel
