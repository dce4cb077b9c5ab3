// The control channel's server over the real local channel of the platform:
// a unix socket on Linux, the named pipe under Wine.
#include "ipc/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/channel_client.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::ChannelClient;

// A dispatcher that answers every command with its kind, so tests can see
// which request a reply belongs to.
proto::Reply echo(const proto::Command& c) { return proto::Reply{.OK = true, .Version = c.Kind}; }

class Channel : public ::testing::Test {
 protected:
  void start(ipc::Limits limits = {}, ipc::Dispatcher dispatch = echo) {
    server_ = std::make_unique<ipc::Server>(journal_, limits);
    thread_ = std::thread([this, dispatch] { result_ = server_->Serve(name_, dispatch, stop_); });
  }
  void stopServer() {
    if (!thread_.joinable()) return;
    stop_.raise();
    thread_.join();
  }
  void TearDown() override {
    stopServer();
    server_.reset();
  }

  testing_support::TempDir dir_;
  std::string name_ = testing_support::testChannelName(dir_);
  diag::Log log_;
  journal::Journal journal_{log_};
  common::StopSignal stop_;
  std::unique_ptr<ipc::Server> server_;
  std::thread thread_;
  base::MaybeError result_;
};

TEST_F(Channel, RepliesInOrderWhateverTheWrites) {
  start();
  ChannelClient c(name_);
  ASSERT_TRUE(c.connected());
  c.send("{\"kind\":\"a\"}\n{\"kind\":\"b\"}\n");
  EXPECT_EQ(c.readLine(), R"({"ok":true,"version":"a"})");
  EXPECT_EQ(c.readLine(), R"({"ok":true,"version":"b"})");

  c.send("{\"kind\":");
  std::this_thread::sleep_for(50ms);
  c.send("\"split\"}");
  EXPECT_EQ(c.readLine(200ms), "");  // nothing until the line feed
  c.send("\n");
  EXPECT_EQ(c.readLine(), R"({"ok":true,"version":"split"})");
}

TEST_F(Channel, MalformedLineLeavesConnectionUsable) {
  start();
  ChannelClient c(name_);
  for (const char* bad : {"not json\n", "[1]\n", "\n", "{\"kind\":\"connect\",\"node\":{}}\n"}) {
    c.send(bad);
    EXPECT_EQ(c.readLine(), R"({"ok":false,"error":"команда не разобрана"})") << bad;
  }
  EXPECT_EQ(c.ask(R"({"kind":"still here"})").Version, "still here");
}

TEST_F(Channel, OverlongLineIsRefusedAndConnectionClosed) {
  start({.maxLine = 64 * 1024});
  ChannelClient c(name_);
  std::string huge = "{\"kind\":\"" + std::string(80 * 1024, 'x');
  // The server stops reading at its limit, so the write may never finish.
  std::thread writer([&] { c.trySend(huge); });
  EXPECT_EQ(c.readLine(), R"({"ok":false,"error":"команда не разобрана"})");
  EXPECT_TRUE(c.closedByServer(5s));
  writer.join();

  ChannelClient other(name_);
  std::string fits = "{\"kind\":\"" + std::string(60 * 1024, 'y') + "\"}";
  EXPECT_EQ(other.ask(fits).Version.size(), 60u * 1024);
}

TEST_F(Channel, FragmentAtCloseIsDroppedUnanswered) {
  std::atomic<int> calls{0};
  start({}, [&](const proto::Command& c) {
    ++calls;
    return echo(c);
  });
  {
    ChannelClient c(name_);
    EXPECT_EQ(c.ask(R"({"kind":"one"})").Version, "one");
    c.send(R"({"kind":"fragment"})");
  }
  ChannelClient next(name_);
  EXPECT_EQ(next.ask(R"({"kind":"two"})").Version, "two");
  EXPECT_EQ(calls, 2);
}

TEST_F(Channel, SilentConnectionIsClosedAfterIdleLimitActiveOneStays) {
  start({.idle = 300ms});
  ChannelClient silent(name_);
  ChannelClient active(name_);
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(active.ask(R"({"kind":"ping"})").Version, "ping");
  }
  EXPECT_TRUE(silent.closedByServer(2s));
}

TEST_F(Channel, ConnectionsAreServedAtOnce) {
  // A dispatcher that blocks the first connection must not hold up another.
  common::StopSignal release;
  start({}, [&](const proto::Command& c) {
    if (c.Kind == "slow") release.waitFor(10s);
    return echo(c);
  });
  ChannelClient slow(name_);
  slow.send("{\"kind\":\"slow\"}\n");
  ChannelClient quick(name_);
  EXPECT_EQ(quick.ask(R"({"kind":"quick"})").Version, "quick");
  release.raise();
  EXPECT_EQ(slow.readLine(), R"({"ok":true,"version":"slow"})");
}

// Connections that say nothing cannot crowd out a request: at the cap the one
// that has waited longest is closed, and so on, while a connection in the
// middle of a request is never closed to make room.
TEST_F(Channel, AtTheCapTheLongestIdleMakesRoom) {
  common::StopSignal release;
  start({.maxConnections = 4}, [&](const proto::Command& c) {
    if (c.Kind == "slow") release.waitFor(10s);
    return echo(c);
  });
  ChannelClient busy(name_);
  busy.send("{\"kind\":\"slow\"}\n");
  std::vector<std::unique_ptr<ChannelClient>> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(std::make_unique<ChannelClient>(name_));
    ASSERT_TRUE(idle.back()->connected());
    // One request answered, so the server has surely taken the connection.
    EXPECT_EQ(idle.back()->ask(R"({"kind":"hello"})").Version, "hello") << i;
  }
  ChannelClient asking(name_);
  EXPECT_EQ(asking.ask(R"({"kind":"status"})").Version, "status");
  // The earliest idle connections were closed in their order; the busy one stays.
  for (int i = 0; i < 17; ++i) EXPECT_TRUE(idle[i]->closedByServer(2s)) << i;
  EXPECT_EQ(idle[19]->ask(R"({"kind":"still"})").Version, "still");
  release.raise();
  EXPECT_EQ(busy.readLine(), R"({"ok":true,"version":"slow"})");
}

TEST_F(Channel, AtTheCapWithEveryConnectionBusyTheNextIsTurnedAway) {
  common::StopSignal release;
  std::atomic<int> entered{0};
  start({.maxConnections = 3}, [&](const proto::Command& c) {
    ++entered;
    release.waitFor(10s);
    return echo(c);
  });
  std::vector<std::unique_ptr<ChannelClient>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(std::make_unique<ChannelClient>(name_));
    busy.back()->send("{\"kind\":\"slow\"}\n");
  }
  for (int i = 0; i < 500 && entered < 3; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(entered, 3);
  ChannelClient refused(name_);
  // The answer may come, and the connection close, before the request is written.
  refused.trySend("{\"kind\":\"status\"}\n");
  const std::string answer = refused.readLine();
#ifdef _WIN32
  // A pipe whose server end has closed may drop the unread answer along with
  // the client's failed write (Wine does); being turned away is what counts.
  if (!answer.empty())
#endif
    EXPECT_EQ(answer, R"({"ok":false,"error":"служба занята: слишком много соединений"})");
  EXPECT_TRUE(refused.closedByServer(2s));
  release.raise();
  for (auto& c : busy) EXPECT_EQ(c->readLine(), R"({"ok":true,"version":"slow"})");
  ChannelClient after(name_);
  EXPECT_EQ(after.ask(R"({"kind":"status"})").Version, "status");
}

TEST_F(Channel, StopEndsServeWithoutErrorOrJournalLine) {
  start();
  ChannelClient c(name_);
  ASSERT_TRUE(c.connected());
  stopServer();
  EXPECT_FALSE(result_.has_value());
  auto lines = journal_.Read();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("канал связи поднят: " + name_), std::string::npos);
}

TEST_F(Channel, SecondListenerOnTheSameNameFails) {
  start();
  ChannelClient c(name_);
  ASSERT_TRUE(c.connected());
  ipc::Server second(journal_);
  common::StopSignal stop, returned;
  base::MaybeError err;
  std::thread t([&] {
    err = second.Serve(name_, echo, stop);
    returned.raise();
  });
  bool refused = returned.waitFor(5s);
  stop.raise();
  t.join();
  if (!refused && testing_support::runningUnderWine()) GTEST_SKIP() << "Wine does not enforce the first-instance flag";
  ASSERT_TRUE(refused);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->text().rfind("канал не поднялся: ", 0), 0u) << err->text();
  EXPECT_EQ(c.ask(R"({"kind":"first still serves"})").Version, "first still serves");
}

}  // namespace
