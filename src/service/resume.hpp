#pragma once

#include <chrono>
#include <functional>

#include "common/clock.hpp"
#include "service/handler.hpp"
#include "service/state_files.hpp"

namespace service {

// Waits before resume attempt n (counted from 1): 0, 5, 10, 20, 30, then 60 s each.
std::chrono::seconds resumeWait(int attempt);

// Brings back the tunnel that was up when the service stopped, unless the
// computer has only just started; then the tunnel is left to the person. Runs
// until an attempt succeeds, the record goes away, the tunnel is busy, or the
// service stops.
void resume(handler& h, const StateFiles& files, journal::Journal& journal, common::Clock& clock,
            const std::function<std::chrono::milliseconds()>& uptime);

}  // namespace service
