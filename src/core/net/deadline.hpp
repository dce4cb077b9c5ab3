#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

// Bounds an operation in time: when the time passes before the guard goes
// away, `expire` runs once (typically closing the socket the operation waits
// on, which makes it complete with an error). The timer's handler owns the
// shared state, so it never touches a guard that has gone.
namespace core {

class Deadline {
 public:
  Deadline(const boost::asio::any_io_executor& ex, std::chrono::steady_clock::duration after, std::function<void()> expire)
      : state_(std::make_shared<State>(ex, std::move(expire))) {
    state_->timer.expires_after(after);
    state_->timer.async_wait([s = state_](const boost::system::error_code& ec) {
      if (!ec && s->armed) {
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
    State(const boost::asio::any_io_executor& ex, std::function<void()> e) : timer(ex), expire(std::move(e)) {}
    boost::asio::steady_timer timer;
    std::function<void()> expire;
    bool armed = true;
    bool expired = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace core
