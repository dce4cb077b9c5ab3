#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "common/clock.hpp"
#include "common/diag.hpp"
#include "common/proto.hpp"
#include "common/stop_signal.hpp"
#include "sysproxy/sysproxy.hpp"
#include "tray/tray.hpp"

namespace tray {

inline constexpr std::chrono::seconds kPollEvery{2};

// What one status poll found, in the tray's terms.
struct Seen {
  std::string phase;
  std::string location;
  bool retry = false;
  std::optional<proto::Status> status;  // absent when the service did not answer
};

using Ask = std::function<base::Result<proto::Reply>(const proto::Command&)>;

// One status request; a service that does not answer, or answers without a
// status, shows as the phase "service".
Seen poll(const Ask& ask);

struct WatchDeps {
  common::Clock& clock;
  // Raised when the program ends; the watcher ends at its next wait.
  common::StopSignal& stop;
  Ask ask;
  sysproxy::SystemProxy& proxy;
  // Runs a function on the UI thread, in order, without waiting for it.
  std::function<void(std::function<void()>)> dispatch;
  // Lives on the UI thread, and beyond the last function dispatched.
  Tray& tray;
};

// The status watcher's task: every 2 seconds ask the service, set or restore
// the system proxy, and hand the findings to the tray on the UI thread.
void watch(const WatchDeps& deps);

// Exit from the icon menu (and the end of the program on a stop signal): the
// watcher stops, the user's proxy settings come back, then the UI ends.
void quit(diag::Log& log, common::StopSignal& watcherStop, sysproxy::SystemProxy& proxy,
          const std::function<void()>& terminate);

}  // namespace tray
