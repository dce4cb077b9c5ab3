/*
 * Runs one pump per direction as a detached coroutine while relay itself watches for silence. All
 * three share a RelayState in relay's own frame without a lock, so they must run on one thread,
 * and relay may return only after both pumps have counted themselves out of running.
 */
#include "core/net/relay.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "core/net/read_buffer.hpp"

namespace core {

namespace {

struct RelayState {
  RelayState(Clock& c, const asio::any_io_executor& ex) : clock(c), last(c.now()), tick(c, ex) {}
  Clock& clock;
  int running = 2;
  bool downlinkEnded = false;
  Clock::TimePoint last;
  Timer tick;  // cancelled to wake the watcher when a direction ends
  boost::system::error_code failure;
};

constexpr std::size_t kFirstBuffer = 2 * 1024;
constexpr std::size_t kLargestBuffer = 64 * 1024;

asio::awaitable<void> pump(Stream& from, Stream& to, RelayState& state, bool downlink) {
  ReadBuffer buf(kFirstBuffer, kLargestBuffer);
  try {
    for (;;) {
      auto into = co_await buf.takeFor(from);
      std::size_t n = co_await from.readSome(into);
      if (n == 0) {
        to.finishWrite();
        state.downlinkEnded = state.downlinkEnded || downlink;
        break;
      }
      co_await to.write(asio::buffer(buf.data(), n));
      state.last = state.clock.now();
      // Must follow the write, because it may free the buffer that was just sent.
      buf.used(n);
    }
  } catch (const boost::system::system_error& e) {
    // Only the first failure is kept: aborting the streams makes the other pump fail too, and that
    // error would hide the cause.
    if (!state.failure) state.failure = e.code();
  } catch (const std::exception&) {
    if (!state.failure) state.failure = make_error_code(boost::system::errc::not_enough_memory);
  }
  // A failed direction ends the other one too.
  if (state.failure) {
    from.abort();
    to.abort();
  }
  --state.running;
  state.last = state.clock.now();
  state.tick.cancel();
}

}  // namespace

asio::awaitable<boost::system::error_code> relay(Stream& client, Stream& upstream, RelayLimits limits, Clock& clock) {
  auto ex = co_await asio::this_coro::executor;
  RelayState state(clock, ex);
  asio::co_spawn(ex, pump(client, upstream, state, false), asio::detached);
  asio::co_spawn(ex, pump(upstream, client, state, true), asio::detached);
  bool closed = false;
  while (state.running > 0) {
    auto limit = state.running == 2 || !state.downlinkEnded ? limits.idle : limits.halfIdle;
    if (!closed && clock.now() - state.last >= limit) {
      closed = true;
      client.abort();
      upstream.abort();
    }
    // Traffic moves last without touching the timer, so an early wake only computes the rest: with
    // a limit of 300 s and the last bytes at 200 s, the wake at 300 s waits on until 500 s. After
    // the abort that moment is past, and waiting for it would spin.
    if (closed)
      state.tick.expiresAfter(limits.idle);
    else
      state.tick.expiresAt(state.last + limit);
    co_await state.tick.wait();
  }
  co_return state.failure;
}

}  // namespace core
