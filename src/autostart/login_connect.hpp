#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>

#include "base/error.hpp"
#include "common/clock.hpp"
#include "common/diag.hpp"
#include "common/proto.hpp"
#include "common/stop_signal.hpp"
#include "store/profile.hpp"

// Connecting by itself after a hidden start at login, when the user asked for
// it: the service may still be starting, so a few attempts spread over two
// minutes.
namespace autostart {

// The wait before each attempt.
inline constexpr std::array<std::chrono::seconds, 6> kSchedule{std::chrono::seconds(3),  std::chrono::seconds(5),
                                                               std::chrono::seconds(10), std::chrono::seconds(20),
                                                               std::chrono::seconds(30), std::chrono::seconds(60)};

struct LoginDeps {
  store::Profile& profile;
  common::Clock& clock;
  // Raised when the program ends; the task then ends at its next wait.
  common::StopSignal& stop;
  std::function<base::Result<proto::Reply>(const proto::Command&)> ask;
  // The page's connect operation; answers the binding's envelope text.
  std::function<std::string()> connect;
  diag::Log& log;
};

// The auto-connect task's body; returns on success, when a tunnel is already
// on or coming up, when nobody is signed in, after the last attempt, or on
// stop.
void autoConnectAtLogin(const LoginDeps& deps);

}  // namespace autostart
