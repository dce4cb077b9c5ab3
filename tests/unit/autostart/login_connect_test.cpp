/*
 * Tests the task that connects the tunnel after login. It waits, asks the service for its status,
 * connects if the tunnel is off, and repeats on a fixed schedule until it succeeds, finds the
 * tunnel already up or coming up, is stopped, or has used six attempts. The fixture replaces the
 * clock, the service and the connect call with recorded or scripted ones, so a schedule of 128
 * seconds runs at once and its waits can be compared exactly.
 */
#include "autostart/login_connect.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "../sysproxy/fake_settings.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::LogFile;

// Records every wait and returns at once, unless stopped.
class ScheduleClock final : public common::Clock {
 public:
  std::vector<std::chrono::milliseconds> waits;
  std::int64_t unixSeconds() override { return 1'700'000'000; }
  // The wait is recorded even when the stop signal is already raised; the result tells the task
  // whether to end.
  bool waitOrStop(common::StopSignal& stop, std::chrono::milliseconds d) override {
    waits.push_back(d);
    return stop.raised();
  }
};

base::Result<proto::Reply> phase(const std::string& p) {
  proto::Reply r;
  r.OK = true;
  r.Status = proto::Status{};
  r.Status->Phase = p;
  return r;
}
base::Result<proto::Reply> down() { return base::Error("служба не отвечает"); }

class LoginConnectTest : public ::testing::Test {
 protected:
  void run() {
    autostart::autoConnectAtLogin({profile, clock, stop,
                                   [&](const proto::Command& c) {
                                     kinds.push_back(c.Kind);
                                     // The last reply is kept and repeated, so a script of one
                                     // entry serves any number of attempts. The queue must hold at
                                     // least one entry, because front() on an empty deque is
                                     // undefined.
                                     auto r = replies.front();
                                     if (replies.size() > 1) replies.pop_front();
                                     return r;
                                   },
                                   [&] {
                                     // Scripted in the same way as the status replies: the last
                                     // answer repeats.
                                     auto a = answers.front();
                                     if (answers.size() > 1) answers.pop_front();
                                     ++connects;
                                     return a;
                                   },
                                   log.log});
  }
  std::vector<std::chrono::milliseconds> firstWaits(std::size_t n) {
    // The waits before attempts one to six. n may be at most 6, as the iterator would otherwise
    // run past the end.
    const std::vector<std::chrono::milliseconds> schedule{3s, 5s, 10s, 20s, 30s, 60s};
    return {schedule.begin(), schedule.begin() + static_cast<std::ptrdiff_t>(n)};
  }

  ScheduleClock clock;
  common::StopSignal stop;
  // The profile is given the clock, so it is declared after it and destroyed before it.
  store::Profile profile{{}, clock};
  LogFile log;
  std::deque<base::Result<proto::Reply>> replies{phase("off")};
  std::deque<std::string> answers{R"({"data":{"phase":"on"}})"};
  std::vector<std::string> kinds;
  int connects = 0;

  void SetUp() override { profile.SetToken("token"); }
};

// The token is checked before the first wait: without one the task ends at once, leaving no waits
// and no status calls.
TEST_F(LoginConnectTest, NobodySignedInMeansNoPollAtAll) {
  profile.SetToken("");
  run();
  EXPECT_TRUE(kinds.empty());
  EXPECT_TRUE(clock.waits.empty());
}

TEST_F(LoginConnectTest, AttemptsBeforeTheServiceIsUpAreUsedSilently) {
  // An error and a reply left at its defaults each use up an attempt without a log line. The third
  // reply says "off", so the connect happens at attempt 3, after waits of 3, 5 and 10 seconds.
  replies = {down(), base::Result<proto::Reply>(proto::Reply{}), phase("off")};
  run();
  EXPECT_EQ(kinds, (std::vector<std::string>(3, "status")));
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(clock.waits, firstWaits(3));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"подключение при входе в систему: готово (попытка 3)"});
}

TEST_F(LoginConnectTest, ATunnelOnOrComingUpEndsWithoutConnecting) {
  for (const char* p : {"on", "connecting"}) {
    replies = {phase(p)};
    // Both rounds share one fixture, so the count starts again for each phase.
    connects = 0;
    run();
    EXPECT_EQ(connects, 0) << p;
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(LoginConnectTest, FailedConnectsAreLoggedAndTriedAgainUpToTheSixth) {
  // The third answer repeats for attempts 3 to 6. Text that cannot be parsed is a failure like a
  // reported error, but it is logged with a message of its own.
  answers = {R"({"error":"сервер недоступен"})", "not an envelope", R"({"error":"сервер недоступен"})"};
  run();
  EXPECT_EQ(connects, 6);
  EXPECT_EQ(clock.waits, firstWaits(6));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "подключение при входе в систему не вышло (попытка 1): сервер недоступен");
  EXPECT_EQ(lines[1], "подключение при входе в систему не вышло (попытка 2): непонятный ответ на подключение");
  EXPECT_EQ(lines[5], "подключение при входе в систему не вышло (попытка 6): сервер недоступен");
}

TEST_F(LoginConnectTest, SuccessAtALaterAttemptIsLoggedWithItsNumber) {
  // An envelope with null data still counts as success, so the task stops after the third connect.
  answers = {R"({"error":"нет узла"})", R"({"error":"нет узла"})", R"({"data":null})"};
  run();
  EXPECT_EQ(connects, 3);
  EXPECT_EQ(log.lines().back(), "подключение при входе в систему: готово (попытка 3)");
}

TEST_F(LoginConnectTest, StopEndsTheTaskAtItsWait) {
  stop.raise();
  run();
  EXPECT_TRUE(kinds.empty());
  // One wait and no status call show that the signal is looked at right after the wait, before the
  // service is asked.
  EXPECT_EQ(clock.waits.size(), 1u);
}

}  // namespace
