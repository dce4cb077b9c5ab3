#pragma once

#include <chrono>

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace core {

// Wakes every task waiting on it, for state that tasks of one thread share.
// The timer never expires; notify cancels the waits. Waiters check their
// condition in a loop, since a wake says only that something changed.
class Signal {
 public:
  explicit Signal(const boost::asio::any_io_executor& ex) : timer_(ex, std::chrono::steady_clock::time_point::max()) {}

  boost::asio::awaitable<void> wait() {
    boost::system::error_code ignored;
    co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  }
  void notify() { timer_.cancel(); }

 private:
  boost::asio::steady_timer timer_;
};

}  // namespace core
