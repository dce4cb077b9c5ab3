#pragma once

#include <chrono>
#include <memory>

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

// Time as the core sees it, injected so that tests drive idle limits,
// deadlines and the mux's idle close in milliseconds. Only clock.cpp reads
// the real time.
namespace core {

class Timer;

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() = 0;

 protected:
  friend class Timer;
  // Makes the timer's wait end at `at`; a timer that is disarmed (or
  // destroyed) is forgotten.
  virtual void arm(Timer& timer, TimePoint at) = 0;
  virtual void disarm(Timer& timer) = 0;
};

// The steady clock of the machine.
Clock& systemClock();

// One wait at a time on a clock. A new expiry or cancel ends the wait in
// progress; wait tells whether the time passed or the wait was cancelled.
class Timer {
 public:
  Timer(Clock& clock, const boost::asio::any_io_executor& ex) : clock_(clock), timer_(ex) {}
  ~Timer() { clock_.disarm(*this); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void expiresAfter(Clock::Duration d) { expiresAt(clock_.now() + d); }
  void expiresAt(Clock::TimePoint at) {
    fired_ = false;
    clock_.arm(*this, at);
  }
  void cancel() {
    clock_.disarm(*this);
    fired_ = false;
    timer_.cancel();
  }
  // True when the time passed, false when the wait was cancelled.
  boost::asio::awaitable<bool> wait();
  // The same for a callback, which runs on the executor.
  template <class Handler>
  void asyncWait(Handler handler) {
    timer_.async_wait(
        [this, h = std::move(handler)](const boost::system::error_code& ec) mutable { h(!ec || fired_); });
  }

  Clock& clock() { return clock_; }

  // For clocks: the underlying Asio timer and the mark that a clock which
  // ends waits by cancelling them sets first.
  boost::asio::steady_timer& asioTimer() { return timer_; }
  void markFired() { fired_ = true; }

 private:
  Clock& clock_;
  boost::asio::steady_timer timer_;
  bool fired_ = false;
};

}  // namespace core
