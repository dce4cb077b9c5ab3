#include "core/net/relay.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/net/read_buffer.hpp"

namespace core {

namespace {

using Clock = std::chrono::steady_clock;

struct RelayState {
  explicit RelayState(const asio::any_io_executor& ex) : tick(ex) {}
  int running = 2;
  Clock::time_point last = Clock::now();
  asio::steady_timer tick;  // cancelled to wake the watcher when a direction ends
};

constexpr std::size_t kFirstBuffer = 2 * 1024;
constexpr std::size_t kLargestBuffer = 64 * 1024;

asio::awaitable<void> pump(Stream& from, Stream& to, RelayState& state) {
  ReadBuffer buf(kFirstBuffer, kLargestBuffer);
  try {
    for (;;) {
      auto into = co_await buf.takeFor(from);
      std::size_t n = co_await from.readSome(into);
      if (n == 0) {
        to.finishWrite();
        break;
      }
      co_await to.write(asio::buffer(buf.data(), n));
      state.last = Clock::now();
      buf.used(n);
    }
  } catch (const std::exception&) {
    // A failed direction ends the other one too.
    from.close();
    to.close();
  }
  --state.running;
  state.last = Clock::now();
  state.tick.cancel();
}

}  // namespace

asio::awaitable<void> relay(Stream& client, Stream& upstream, RelayLimits limits) {
  auto ex = co_await asio::this_coro::executor;
  RelayState state(ex);
  asio::co_spawn(ex, pump(client, upstream, state), asio::detached);
  asio::co_spawn(ex, pump(upstream, client, state), asio::detached);
  bool closed = false;
  while (state.running > 0) {
    auto limit = state.running == 2 ? limits.idle : limits.halfIdle;
    auto now = Clock::now();
    if (!closed && now - state.last >= limit) {
      closed = true;
      client.close();
      upstream.close();
    }
    state.tick.expires_after(std::min<Clock::duration>(limit, std::chrono::seconds(5)));
    boost::system::error_code ignored;
    co_await state.tick.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

}  // namespace core
