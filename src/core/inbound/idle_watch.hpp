#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace core {

// Ends an exchange that has stopped moving: `expire` runs once when `touch`
// has not been called for `idle`. Unlike a deadline it never cuts an
// exchange that keeps moving, however long it takes (a large upload over a
// slow line). The timer's handler owns the shared state, so it never touches
// a watch that has gone.
class IdleWatch {
 public:
  using Clock = std::chrono::steady_clock;

  IdleWatch(const boost::asio::any_io_executor& ex, Clock::duration idle, std::function<void()> expire)
      : state_(std::make_shared<State>(ex, idle, std::move(expire))) {
    arm(state_, idle);
  }
  ~IdleWatch() {
    state_->armed = false;
    state_->timer.cancel();
  }
  IdleWatch(const IdleWatch&) = delete;
  IdleWatch& operator=(const IdleWatch&) = delete;

  void touch() { state_->last = Clock::now(); }

 private:
  struct State {
    State(const boost::asio::any_io_executor& ex, Clock::duration i, std::function<void()> e)
        : timer(ex), idle(i), expire(std::move(e)) {}
    boost::asio::steady_timer timer;
    Clock::duration idle;
    std::function<void()> expire;
    Clock::time_point last = Clock::now();
    bool armed = true;
  };

  // Wakes when the exchange would have been quiet for `idle`, and looks again
  // if it moved meanwhile: touching costs no timer operation.
  static void arm(const std::shared_ptr<State>& s, Clock::duration after) {
    s->timer.expires_after(after);
    s->timer.async_wait([s](const boost::system::error_code& ec) {
      if (ec || !s->armed) return;
      auto quiet = Clock::now() - s->last;
      if (quiet < s->idle) return arm(s, s->idle - quiet);
      s->armed = false;
      s->expire();
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace core
