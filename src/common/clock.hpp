#pragma once

#include <chrono>
#include <cstdint>

#include "common/stop_signal.hpp"

namespace common {

// Time and waiting, injected wherever the program waits by the clock, so that
// tests run schedules of minutes in milliseconds.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t unixSeconds() = 0;
  // Sleeps for `d`; returns true at once when `stop` is raised meanwhile.
  virtual bool waitOrStop(StopSignal& stop, std::chrono::milliseconds d) = 0;
};

// The real clock; the one place that reads the time of day for scheduling.
Clock& systemClock();

}  // namespace common
