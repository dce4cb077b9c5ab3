/*
 * Polls the service until the stop signal is raised, giving each finding first to the system proxy
 * and then, through dispatch, to the tray. quit works from the other side: it raises that signal,
 * restores the proxy and only then ends the UI.
 */
#include "tray/watch.hpp"

namespace tray {

Seen poll(const Ask& ask) {
  proto::Command status;
  status.Kind = "status";
  auto reply = ask(status);
  if (!reply || !reply->Status) return Seen{std::string(kPhaseService), {}, false, std::nullopt};
  const auto& s = *reply->Status;
  return Seen{s.Phase, s.Node, s.Retry, s};
}

void watch(const WatchDeps& deps) {
  while (!deps.clock.waitOrStop(deps.stop, kPollEvery)) {
    auto seen = poll(deps.ask);
    deps.proxy.syncProxy(seen.status);
    // The strings move into the closure because it may run after this turn of the loop has ended;
    // only the tray is held by reference.
    deps.dispatch([&tray = deps.tray, phase = std::move(seen.phase), location = std::move(seen.location),
                   retry = seen.retry] { tray.apply(phase, location, retry); });
  }
}

void quit(diag::Log& log, common::StopSignal& watcherStop, sysproxy::SystemProxy& proxy,
          const std::function<void()>& terminate) {
  log.Line("выход из программы через меню значка");
  watcherStop.raise();
  proxy.dropProxy();
  terminate();
}

}  // namespace tray
