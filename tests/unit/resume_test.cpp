/*
 * Drives service::resume against fakes for the journal, tunnel, firewall and clock, with the
 * resume record kept in a temporary folder. A test stores a record, calls run with a chosen
 * uptime, and then looks at the journal lines, the handler's status, the recorded waits or whether
 * the record is still there. An uptime of 2 minutes counts as a fresh boot, and 10 minutes as a
 * service restart.
 */
#include "service/resume.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/files.hpp"
#include "support/fixed_journal.hpp"
#include "support/temp_dir.hpp"
#include "support/tunnel_fakes.hpp"

namespace {

using namespace std::chrono_literals;

class CountingFirewall : public killswitch::FirewallTool {
 public:
  killswitch::ToolRun run(const std::vector<std::string>&) override {
    ++calls;
    return {true, ""};
  }
  // Atomic because the stop test reads it while the resume loop is still on another thread.
  std::atomic<int> calls{0};
};

struct ResumeTest : testing::Test {
  // Later members are built from earlier ones, for example h from world, killSwitch and files, so
  // the order of declaration must stay.
  testing_support::TempDir dir;
  testing_support::FixedJournal logs;
  journal::Journal& journal = logs.journal;
  testing_support::TunnelWorld world{journal};
  CountingFirewall firewall;
  killswitch::KillSwitch killSwitch{firewall, journal};
  service::StateFiles files{dir.path()};
  service::handler h{world.deps, killSwitch, files, "1", [] { return base::Result<std::string>(std::string("/x")); }};

  void run(std::chrono::milliseconds uptime) {
    service::resume(h, files, journal, world.clock, [uptime] { return uptime; });
  }
  std::vector<std::string> lines() { return logs.texts(); }
  void record(const std::string& text) { files::replaceWhole(files.resumePath(), text); }
};

const std::string kGood =
    R"({"kind":"connect","node":"{\"code\":\"de1\",\"profiles\":[{\"transport\":\"ws\"}]}","uuid":"u","mode":"sites"})";

TEST_F(ResumeTest, FreshBootLeavesTheTunnelToThePerson) {
  record(kGood);
  run(2min);
  EXPECT_FALSE(files.resumeExists());
  EXPECT_EQ(lines(), std::vector<std::string>{"компьютер только что включён — VPN не поднимаю, ждёт человека"});
  EXPECT_EQ(h.manager.Status().Phase, "off");
}

TEST_F(ResumeTest, UnusableRecordsAreDeletedWithoutAnAttempt) {
  for (const std::string& text : {std::string("not json"), std::string(R"({"kind":"disconnect"})")}) {
    record(text);
    run(10min);
    EXPECT_FALSE(files.resumeExists()) << text;
  }
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(world.core.loaded.empty());
}

TEST_F(ResumeTest, RestartAfterUptimeConnectsAtOnce) {
  record(kGood);
  run(10min);
  EXPECT_EQ(lines().front(), "служба перезапустилась при включённом VPN — подключаю снова");
  EXPECT_EQ(h.manager.Status().Phase, "on");
  EXPECT_EQ(h.manager.Mode(), "sites");
  // Even the immediate first attempt goes through the clock, as a wait of zero.
  EXPECT_EQ(world.clock.waitsSoFar().front(), 0s);
}

TEST_F(ResumeTest, FailingNodeIsRetriedOnScheduleUntilDisconnect) {
  world.healthy = [](const tunnel::CheckEntry&) { return false; };
  record(kGood);
  int resumeWaits = 0;
  world.clock.onWait = [&](std::chrono::milliseconds) {
    // After seven waits the person disconnects; the loop notices at its next check.
    if (++resumeWaits == 7) h.handle({.Kind = "disconnect"});
  };
  run(10min);
  auto waits = world.clock.waitsSoFar();
  // The delay grows to 60 s and then repeats. The disconnect comes inside the seventh wait, so
  // there is no eighth.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{0s, 5s, 10s, 20s, 30s, 60s, 60s}));
}

TEST_F(ResumeTest, StopDuringAnAttemptEndsTheLoopAndTouchesNothingAfterwards) {
  files.saveSettings(true);
  world.probesHang();
  record(kGood);
  std::thread loop([&] { run(10min); });
  // The stop has to arrive in the middle of an attempt, so wait until a probe is really hanging.
  ASSERT_TRUE(world.probing.waitFor(10s));
  h.shutdown();
  // Read after shutdown returns but before the join, so a firewall command run by the loop after
  // the stop would show as a difference.
  const int calls = firewall.calls;
  loop.join();
  EXPECT_TRUE(world.probeCut);
  EXPECT_EQ(firewall.calls, calls);
  EXPECT_EQ(world.core.loaded.size(), 1u) << "no attempt after the stop";
  EXPECT_EQ(h.manager.Status().Phase, "off");
  EXPECT_TRUE(files.resumeExists()) << "a later start brings the tunnel back";
}

}  // namespace
