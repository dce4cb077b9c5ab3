#include "common/clock.hpp"

namespace common {
namespace {
class SystemClock final : public Clock {
 public:
  std::int64_t unixSeconds() override {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  bool waitOrStop(StopSignal& stop, std::chrono::milliseconds d) override { return stop.waitFor(d); }
};
}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace common
