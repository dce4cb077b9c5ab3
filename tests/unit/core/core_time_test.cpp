// Idle limits, deadlines and the mux's idle close, driven by a clock the test
// moves, and the pause sequence of a listener out of descriptors.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/inbound/tcp_listener.hpp"
#include "core/net/deadline.hpp"
#include "core/net/errors.hpp"
#include "core/net/relay.hpp"
#include "core/outbound/vless_stream.hpp"
#include "core/transport/mux_pool.hpp"
#include "manual_clock.hpp"
#include "memory_stream.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using coretest::ManualClock;
using coretest::MemoryStream;

struct RelayRun {
  asio::io_context io;
  ManualClock clock;
  MemoryStream client{io};
  MemoryStream upstream{io};
  bool done = false;
  boost::system::error_code result;

  RelayRun() {
    asio::co_spawn(
        io,
        [this]() -> asio::awaitable<void> {
          result = co_await core::relay(client, upstream, {}, clock);
          done = true;
        },
        asio::detached);
    ManualClock::settle(io);
  }
  // The relay's tasks end before the clock and the streams they use go.
  ~RelayRun() {
    client.close();
    upstream.close();
    ManualClock::settle(io);
  }
};

TEST(Relay, IdleConnectionClosesAfterTheIdleLimitOnly) {
  RelayRun r;
  r.client.feed("hello");
  ManualClock::settle(r.io);
  EXPECT_EQ(r.upstream.written, "hello");
  r.clock.advance(299s, r.io);
  EXPECT_FALSE(r.done);
  EXPECT_FALSE(r.client.closed());
  r.clock.advance(2s, r.io);
  EXPECT_TRUE(r.client.closed());
  EXPECT_TRUE(r.upstream.closed());
  EXPECT_TRUE(r.done);
}

TEST(Relay, TrafficPushesTheIdleLimitOn) {
  RelayRun r;
  for (int i = 0; i < 5; ++i) {
    r.clock.advance(200s, r.io);
    r.upstream.feed("x");
    ManualClock::settle(r.io);
  }
  EXPECT_FALSE(r.done);
  EXPECT_EQ(r.client.written, "xxxxx");
}

TEST(Relay, ClientFinishIsPassedOnAndTheAnswerMayTakeItsTime) {
  RelayRun r;
  r.client.feed("request");
  r.client.end();
  ManualClock::settle(r.io);
  EXPECT_TRUE(r.upstream.finished);
  // A server thinking over its answer is not cut off after the half-close.
  r.clock.advance(60s, r.io);
  EXPECT_FALSE(r.upstream.closed());
  r.upstream.feed("answer");
  r.upstream.end();
  ManualClock::settle(r.io);
  EXPECT_TRUE(r.done);
  EXPECT_FALSE(r.result);
  EXPECT_EQ(r.client.written, "answer");
  EXPECT_TRUE(r.client.finished);
}

TEST(Relay, QuietClientAfterTheServerFinishedIsClosedSoon) {
  RelayRun r;
  r.upstream.feed("bye");
  r.upstream.end();
  ManualClock::settle(r.io);
  EXPECT_TRUE(r.client.finished);
  r.clock.advance(4s, r.io);
  EXPECT_FALSE(r.done);
  r.clock.advance(2s, r.io);
  EXPECT_TRUE(r.done);
  EXPECT_TRUE(r.client.closed());
}

TEST(Relay, FailureOfOneDirectionEndsBothAndIsReported) {
  RelayRun r;
  r.upstream.close();
  ManualClock::settle(r.io);
  EXPECT_TRUE(r.done);
  EXPECT_TRUE(r.client.closed());
  EXPECT_EQ(r.result, asio::error::operation_aborted);
}

TEST(Deadline, ExpiresOnceWhenItsTimePassesAndNeverAfterItIsGone) {
  asio::io_context io;
  ManualClock clock;
  int expired = 0;
  {
    core::Deadline d(
        io.get_executor(), 10s, [&] { ++expired; }, clock);
    clock.advance(9s, io);
    EXPECT_FALSE(d.expired());
    clock.advance(1s, io);
    EXPECT_TRUE(d.expired());
    clock.advance(60s, io);
  }
  EXPECT_EQ(expired, 1);
  {
    core::Deadline d(
        io.get_executor(), 10s, [&] { ++expired; }, clock);
    clock.advance(5s, io);
  }
  clock.advance(60s, io);
  EXPECT_EQ(expired, 1);
}

TEST(MuxPool, UnderlyingConnectionWithoutSessionsClosesAfterSixteenSeconds) {
  asio::io_context io;
  ManualClock clock;
  MemoryStream* carrier = nullptr;
  int dials = 0;
  core::mux::Pool pool(
      [&]() -> asio::awaitable<std::unique_ptr<core::Stream>> {
        ++dials;
        auto s = std::make_unique<MemoryStream>(io);
        carrier = s.get();
        co_return s;
      },
      8, clock);
  std::unique_ptr<core::Stream> session;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        const core::Target target{"example.test", 443};
        session = co_await pool.open(target, {});
      },
      asio::detached);
  ManualClock::settle(io);
  ASSERT_TRUE(session && carrier);
  // In use: never idle, however long.
  clock.advance(60s, io);
  EXPECT_FALSE(carrier->closed());
  session->close();
  ManualClock::settle(io);
  clock.advance(12s, io);
  EXPECT_FALSE(carrier->closed());
  clock.advance(8s, io);
  EXPECT_TRUE(carrier->closed());
  EXPECT_EQ(dials, 1);
  pool.closeAll();
  ManualClock::settle(io);
}

TEST(AcceptPause, GrowsFromTenMillisecondsToOneSecond) {
  struct Row {
    core::Clock::Duration previous, next;
  };
  const Row rows[] = {{0ms, 10ms}, {10ms, 20ms}, {20ms, 40ms}, {320ms, 640ms}, {640ms, 1000ms}, {1000ms, 1000ms}};
  for (const auto& r : rows) EXPECT_EQ(core::nextAcceptPause(r.previous), r.next);
}

TEST(ProtocolError, BadVlessResponseIsTheProtocolsKindNotAnIoError) {
  asio::io_context io;
  auto inner = std::make_unique<MemoryStream>(io);
  auto* peer = inner.get();
  core::vless::VlessStream stream(std::move(inner));
  peer->feed(std::string("\x07\x00", 2));
  std::optional<boost::system::error_code> caught;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::uint8_t buf[16];
        try {
          co_await stream.readSome(asio::buffer(buf));
        } catch (const boost::system::system_error& e) {
          caught = e.code();
        }
      },
      asio::detached);
  io.run();
  ASSERT_TRUE(caught);
  EXPECT_TRUE(core::isProtocolError(*caught));
  EXPECT_NE(*caught, asio::error::operation_aborted);
}

}  // namespace
