/*
 * Supplies the machine's steady clock as one object for the whole process, and the awaitable form
 * of a timer's wait.
 */
#include "core/net/clock.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace core {

namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }

 protected:
  void arm(Timer& timer, TimePoint at) override { timer.asioTimer().expires_at(at); }
  void disarm(Timer&) override {}
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

boost::asio::awaitable<bool> Timer::wait() {
  boost::system::error_code ec;
  co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  // A clock may end a wait by cancelling it after setting fired_, so an error alone does not mean
  // cancelled.
  co_return !ec || fired_;
}

}  // namespace core
