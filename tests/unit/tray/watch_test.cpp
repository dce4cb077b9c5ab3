#include "tray/watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "../sysproxy/fake_settings.hpp"
#include "fake_shell.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeSettings;
using testing_support::FakeShell;
using testing_support::LogFile;

base::Result<proto::Reply> statusReply(const std::string& phase, const std::string& node, bool retry,
                                       const std::string& mode = "tunnel", const std::string& addr = "") {
  proto::Reply r;
  r.OK = true;
  r.Status = proto::Status{};
  r.Status->Phase = phase;
  r.Status->Node = node;
  r.Status->Retry = retry;
  r.Status->Mode = mode;
  r.Status->ProxyAddr = addr;
  return r;
}

TEST(Poll, AServiceThatDoesNotAnswerShowsAsTheServicePhase) {
  auto failed = tray::poll([](const proto::Command&) -> base::Result<proto::Reply> { return base::Error("нет"); });
  EXPECT_EQ(failed.phase, "service");
  EXPECT_EQ(failed.location, "");
  EXPECT_FALSE(failed.retry);
  EXPECT_FALSE(failed.status);
  auto noStatus = tray::poll([](const proto::Command&) -> base::Result<proto::Reply> { return proto::Reply{}; });
  EXPECT_EQ(noStatus.phase, "service");

  std::string kind;
  auto seen = tray::poll([&](const proto::Command& c) {
    kind = c.Kind;
    return statusReply("connecting", "nl-1", true);
  });
  EXPECT_EQ(kind, "status");
  EXPECT_EQ(seen.phase, "connecting");
  EXPECT_EQ(seen.location, "nl-1");
  EXPECT_TRUE(seen.retry);
  ASSERT_TRUE(seen.status);
}

// Answers the scripted polls, then stops the watcher.
class ScriptClock final : public common::Clock {
 public:
  std::vector<std::chrono::milliseconds> waits;
  std::size_t polls = 0;
  std::int64_t unixSeconds() override { return 1'700'000'000; }
  bool waitOrStop(common::StopSignal& stop, std::chrono::milliseconds d) override {
    waits.push_back(d);
    if (waits.size() > polls) stop.raise();
    return stop.raised();
  }
};

TEST(Watch, EveryPollSyncsTheProxyThenHandsTheFindingsToTheTray) {
  ScriptClock clock;
  common::StopSignal stop;
  store::Profile profile{{}, clock};
  FakeSettings settings;
  LogFile log;
  sysproxy::SystemProxy proxy{profile, settings, log.log};
  FakeShell shell;
  tray::Texts texts;
  tray::Tray t{shell, texts, log.log};

  std::deque<base::Result<proto::Reply>> replies{statusReply("connecting", "nl-1", false, "proxy"),
                                                 statusReply("on", "nl-1", false, "proxy", "127.0.0.1:8080"),
                                                 base::Error("служба не отвечает")};
  clock.polls = replies.size();
  std::vector<std::string> proxyAtApply;
  int dispatched = 0;
  tray::watch({clock, stop,
               [&](const proto::Command&) {
                 auto r = replies.front();
                 replies.pop_front();
                 return r;
               },
               proxy,
               [&](std::function<void()> fn) {
                 ++dispatched;
                 proxyAtApply.push_back(profile.Proxy().active);
                 fn();
               },
               t});
  EXPECT_EQ(clock.waits, std::vector<std::chrono::milliseconds>(4, 2s));
  EXPECT_EQ(dispatched, 3);
  // The proxy follows each poll before the tray hears of it.
  EXPECT_EQ(proxyAtApply, (std::vector<std::string>{"", "127.0.0.1:8080", ""}));
  EXPECT_EQ(t.phase(), "service");
  EXPECT_EQ(shell.balloons(), std::vector<std::string>{"warning Служба остановлена / Защита снята, интернет идёт "
                                                       "напрямую."});
}

// The watcher on its own thread, as in the program, polling a tunnel that is
// up in proxy mode, until exit from the icon menu.
TEST(Quit, StopsTheWatcherRestoresTheProxyAndEndsTheUi) {
  class Fast final : public common::Clock {
   public:
    std::int64_t unixSeconds() override { return 1'700'000'000; }
    bool waitOrStop(common::StopSignal& stop, std::chrono::milliseconds) override { return stop.waitFor(1ms); }
  } clock;
  common::StopSignal stop;
  store::Profile profile{{}, clock};
  FakeSettings settings;
  LogFile log;
  sysproxy::SystemProxy proxy{profile, settings, log.log};
  FakeShell shell;
  tray::Texts texts;
  tray::Tray t{shell, texts, log.log};
  std::atomic<int> polls{0};
  const std::map<std::string, FakeSettings::Value> user{{"ProxyEnable", FakeSettings::Value(0u)}};
  settings.values = user;

  std::thread watcher([&] {
    tray::watch({clock, stop,
                 [&](const proto::Command&) {
                   ++polls;
                   return statusReply("on", "nl-1", false, "proxy", "127.0.0.1:8080");
                 },
                 proxy, [](std::function<void()>) {}, t});
  });
  while (polls < 3) std::this_thread::sleep_for(1ms);
  bool terminated = false;
  tray::quit(log.log, stop, proxy, [&] { terminated = true; });
  EXPECT_TRUE(terminated);
  EXPECT_EQ(settings.values, user);
  watcher.join();
  // Polls that finished after the exit set nothing again.
  EXPECT_EQ(settings.values, user);
  EXPECT_EQ(profile.Proxy(), store::ProxyState{});
  auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "выход из программы через меню значка"), 1);
}

}  // namespace
