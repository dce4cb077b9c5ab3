#pragma once

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "core/net/clock.hpp"

// Bounds an operation in time: when the time passes before the guard goes
// away, `expire` runs once (typically closing the socket the operation waits
// on, which makes it complete with an error). The timer's handler owns the
// shared state, so it never touches a guard that has gone.
namespace core {

class Deadline {
 public:
  Deadline(const boost::asio::any_io_executor& ex, Clock::Duration after, std::function<void()> expire,
           Clock& clock = systemClock())
      : state_(std::make_shared<State>(clock, ex, std::move(expire))) {
    state_->timer.expiresAfter(after);
    state_->timer.asyncWait([s = state_](bool expired) {
      if (expired && s->armed) {
        s->expired = true;
        s->expire();
      }
    });
  }
  ~Deadline() {
    state_->armed = false;
    state_->timer.cancel();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  bool expired() const { return state_->expired; }

 private:
  struct State {
    State(Clock& clock, const boost::asio::any_io_executor& ex, std::function<void()> e)
        : timer(clock, ex), expire(std::move(e)) {}
    Timer timer;
    std::function<void()> expire;
    bool armed = true;
    bool expired = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace core
