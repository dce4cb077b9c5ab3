#pragma once

#include <map>

#include <boost/asio/io_context.hpp>

#include "core/net/clock.hpp"

namespace coretest {

// A clock that moves only when the test says so; timers armed on it end
// their waits as `advance` passes their time. Used on the test's thread,
// which also runs the I/O context.
class ManualClock final : public core::Clock {
 public:
  TimePoint now() override { return now_; }

  // Moves the time on and runs what became ready.
  void advance(Duration d, boost::asio::io_context& io) {
    now_ += d;
    for (auto it = armed_.begin(); it != armed_.end();) {
      if (it->second <= now_) {
        fire(*it->first);
        it = armed_.erase(it);
      } else {
        ++it;
      }
    }
    settle(io);
  }

  static void settle(boost::asio::io_context& io) {
    io.restart();
    io.poll();
  }

 protected:
  void arm(core::Timer& timer, TimePoint at) override {
    armed_.erase(&timer);
    if (at <= now_) {
      fire(timer);
      return;
    }
    timer.asioTimer().expires_at(TimePoint::max());
    armed_[&timer] = at;
  }
  void disarm(core::Timer& timer) override { armed_.erase(&timer); }

 private:
  static void fire(core::Timer& timer) {
    timer.markFired();
    timer.asioTimer().expires_at(TimePoint::min());
  }

  TimePoint now_ = TimePoint(std::chrono::hours(1));
  std::map<core::Timer*, TimePoint> armed_;
};

}  // namespace coretest
