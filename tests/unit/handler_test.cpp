#include "service/handler.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "common/files.hpp"
#include "support/fixed_journal.hpp"
#include "support/temp_dir.hpp"
#include "support/tunnel_fakes.hpp"

namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;
const std::string kNode = R"({"code":"de1","host":"1.2.3.4","profiles":[{"transport":"ws"}]})";

class RecordingFirewall : public killswitch::FirewallTool {
 public:
  killswitch::ToolRun run(const Args& args) override {
    calls.push_back(args);
    return {!broken, broken ? "Отказано в доступе." : ""};
  }
  // How many times outbound traffic was blocked and allowed again.
  int policies(const std::string& policy) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const Args& a) {
      return a.size() == 5 && a[3] == "firewallpolicy" && a[4] == policy;
    }));
  }
  std::vector<Args> calls;
  bool broken = false;
};

struct Fixture {
  testing_support::TempDir dir;
  testing_support::FixedJournal logs;
  journal::Journal& journal = logs.journal;
  testing_support::TunnelWorld world{journal};
  RecordingFirewall firewall;
  killswitch::KillSwitch killSwitch{firewall, journal};
  service::StateFiles files{dir.path()};
  std::function<base::Result<std::string>()> selfPath = [] {
    return base::Result<std::string>(std::string("/opt/Velto VPN/veltovpn-service"));
  };
  service::handler h{world.deps, killSwitch, files, "0.3.29", [this] { return selfPath(); }};

  std::vector<std::string> lines() { return logs.texts(); }
  proto::Reply connect(const std::string& mode, const std::string& node = kNode) {
    return h.handle({.Kind = "connect", .Node = node, .UUID = "u-1", .Mode = mode});
  }
};

constexpr const char* kBlockAll = "blockinbound,blockoutbound";
constexpr const char* kAllowOut = "blockinbound,allowoutbound";

TEST(Handler, AnswersByKind) {
  Fixture f;
  EXPECT_EQ(proto::encode(f.h.handle({.Kind = "status"})),
            R"({"ok":true,"status":{"phase":"off","kill_switch":false,"auto_start":false}})");
  EXPECT_EQ(proto::encode(f.h.handle({.Kind = "version"})), R"({"ok":true,"version":"0.3.29"})");
  EXPECT_EQ(proto::encode(f.h.handle({.Kind = "journal"})), R"({"ok":true})");
  f.journal.add(journal::kInfo, "строка");
  EXPECT_EQ(proto::encode(f.h.handle({.Kind = "journal"})), R"({"ok":true,"journal":["07.03 14:05:09  строка"]})");
  EXPECT_EQ(proto::encode(f.h.handle({})), R"({"ok":false,"error":"неизвестная команда "})");
  EXPECT_EQ(proto::encode(f.h.handle({.Kind = "Status"})), R"({"ok":false,"error":"неизвестная команда Status"})");
}

TEST(Handler, ConnectMapsTheModeAndKeepsTheCommandForResume) {
  Fixture f;
  auto reply = f.connect("Proxy");
  EXPECT_TRUE(reply.OK);
  ASSERT_TRUE(reply.Status);
  EXPECT_EQ(reply.Status->Phase, "on");
  EXPECT_EQ(f.h.manager.Mode(), "tunnel");
  EXPECT_EQ(
      files::readAll(f.files.resumePath()),
      R"({"kind":"connect","node":"{\"code\":\"de1\",\"host\":\"1.2.3.4\",\"profiles\":[{\"transport\":\"ws\"}]}",)"
      R"("uuid":"u-1","mode":"Proxy"})");
  EXPECT_TRUE(f.firewall.calls.empty()) << "kill switch setting is off";
}

TEST(Handler, NodeThatIsNotAnObjectChangesNothing) {
  Fixture f;
  // The deep ones would overflow the stack when the node is copied.
  std::string deepProfile = R"({"code":"de1","profiles":[{"alpn":)" + std::string(200000, '[') +
                            std::string(200000, ']') + "}]}";
  std::string deepObject;
  for (int i = 0; i < 200000; ++i) deepObject += R"({"a":)";
  deepObject += "1" + std::string(200000, '}');
  for (const std::string& node :
       {std::string("[1,2]"), std::string("not json"), std::string(), deepProfile, deepObject}) {
    auto reply = f.connect("tunnel", node);
    EXPECT_FALSE(reply.OK);
    EXPECT_EQ(reply.Error.rfind("нода не разобрана: ", 0), 0u) << reply.Error;
    EXPECT_FALSE(reply.Status.has_value());
  }
  EXPECT_EQ(f.h.manager.Status().Phase, "off");
  EXPECT_FALSE(f.files.resumeExists());
}

TEST(Handler, FailedConnectRepliesWithStatusAndKeepsTheOldRecord) {
  Fixture f;
  ASSERT_TRUE(f.connect("tunnel").OK);
  auto before = files::readAll(f.files.resumePath());
  auto reply = f.connect("sites", R"({"code":"x"})");
  EXPECT_FALSE(reply.OK);
  EXPECT_EQ(reply.Error, "у ноды нет ни одного профиля");
  ASSERT_TRUE(reply.Status);
  EXPECT_EQ(reply.Status->Phase, "error");
  EXPECT_EQ(files::readAll(f.files.resumePath()), before);
}

TEST(Handler, KillSwitchFollowsSettingModeAndPhase) {
  Fixture f;
  // Absent setting: nothing stored, nothing done.
  EXPECT_TRUE(f.h.handle({.Kind = "settings"}).OK);
  EXPECT_FALSE(std::filesystem::exists(f.files.settingsPath()));

  // On while off: only stored.
  auto reply = f.h.handle({.Kind = "settings", .KillSwitch = true});
  EXPECT_TRUE(reply.Status->KillSwitch);
  EXPECT_TRUE(f.files.loadSettings());
  EXPECT_TRUE(f.firewall.calls.empty());

  // Proxy mode: no firewall rule.
  ASSERT_TRUE(f.connect("proxy").OK);
  EXPECT_TRUE(f.firewall.calls.empty());

  // Tunnel mode: enabled, with the service program allowed as one argument.
  ASSERT_TRUE(f.connect("").OK);
  EXPECT_EQ(f.firewall.policies(kBlockAll), 1);
  EXPECT_NE(
      std::find(f.firewall.calls[1].begin(), f.firewall.calls[1].end(), "program=/opt/Velto VPN/veltovpn-service"),
      f.firewall.calls[1].end());

  // A later proxy-mode connect leaves it on; off turns it off.
  ASSERT_TRUE(f.connect("proxy").OK);
  EXPECT_EQ(f.firewall.policies(kAllowOut), 0);
  f.h.handle({.Kind = "settings", .KillSwitch = false});
  EXPECT_EQ(f.firewall.policies(kAllowOut), 1);
  EXPECT_FALSE(f.files.loadSettings());
}

TEST(Handler, BrokenFirewallNeverFailsAConnectButReachesTheJournal) {
  Fixture f;
  f.files.saveSettings(true);
  f.firewall.broken = true;
  auto reply = f.connect("tunnel");
  EXPECT_TRUE(reply.OK);
  auto l = f.lines();
  EXPECT_EQ(l.back().rfind(
                "✕ защита от утечки не включилась: netsh advfirewall firewall add rule name=Velto VPN — служба", 0),
            0u)
      << l.back();
  EXPECT_NE(l.back().find(": Отказано в доступе."), std::string::npos);
}

TEST(Handler, DisconnectClearsRecordAndKillSwitchEvenWhenOff) {
  Fixture f;
  auto reply = f.h.handle({.Kind = "disconnect"});
  EXPECT_TRUE(reply.OK);
  EXPECT_EQ(reply.Status->Phase, "off");
  EXPECT_EQ(f.firewall.policies(kAllowOut), 1);

  ASSERT_TRUE(f.connect("tunnel").OK);
  EXPECT_TRUE(f.files.resumeExists());
  f.h.handle({.Kind = "disconnect"});
  EXPECT_FALSE(f.files.resumeExists());
}

TEST(StateFiles, SettingsReadAsFalseUnlessABoolean) {
  testing_support::TempDir dir;
  service::StateFiles files(dir.path());
  struct Case {
    const char* content;
    bool on;
  } cases[] = {{"{}", false},
               {"[true]", false},
               {R"({"kill_switch":"true"})", false},
               {"not json", false},
               {R"({"kill_switch":true})", true}};
  EXPECT_FALSE(files.loadSettings());
  for (const auto& c : cases) {
    files::replaceWhole(files.settingsPath(), c.content);
    EXPECT_EQ(files.loadSettings(), c.on) << c.content;
  }
  files.saveSettings(false);
  EXPECT_EQ(files::readAll(files.settingsPath()), R"({"kill_switch":false})");
}

#ifndef _WIN32
TEST(StateFiles, ResumeRecordIsReadableByItsOwnerOnly) {
  testing_support::TempDir dir;
  service::StateFiles files(dir / "VeltoVPN");
  files.saveResume({.Kind = "connect", .UUID = "secret"});
  auto perms = std::filesystem::status(files.resumePath()).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
#endif

class ScriptedControls : public platform::SvcControls {
 public:
  explicit ScriptedControls(std::deque<platform::SvcControl> script) : script_(std::move(script)) {}
  platform::SvcControl next() override {
    auto c = script_.front();
    script_.pop_front();
    return c;
  }

 private:
  std::deque<platform::SvcControl> script_;
};

TEST(Handler, ServiceStatusSequenceAndShutdownSteps) {
  using platform::SvcControl;
  using platform::SvcState;
  for (SvcControl last : {SvcControl::Stop, SvcControl::Shutdown}) {
    Fixture f;
    ASSERT_TRUE(f.connect("tunnel").OK);
    ScriptedControls controls({SvcControl::Other, SvcControl::Interrogate, last});
    std::vector<std::pair<SvcState, bool>> seen;
    f.h.Execute(controls, [&](const platform::SvcStatus& s) { seen.emplace_back(s.state, s.acceptsStop); });
    std::vector<std::pair<SvcState, bool>> want = {
        {SvcState::StartPending, false},
        {SvcState::Running, true},
        {SvcState::Running, true},  // interrogation repeats the status unchanged
        {SvcState::StopPending, false},
    };
    EXPECT_EQ(seen, want);
    EXPECT_TRUE(f.h.stop.raised());
    auto l = f.lines();
    auto stopping = std::find(l.begin(), l.end(), "служба останавливается");
    ASSERT_NE(stopping, l.end());
    EXPECT_NE(std::find(stopping, l.end(), "VPN выключен в приложении"), l.end());
    EXPECT_EQ(f.h.manager.Status().Phase, "off");
    EXPECT_EQ(f.firewall.policies(kAllowOut), 1);
    EXPECT_TRUE(f.files.resumeExists()) << "a restart brings the tunnel back";
  }
}

// The firewall changes after the stop began: none may follow its Disable.
std::vector<Args> afterLastDisable(const RecordingFirewall& firewall) {
  auto last = std::find_if(firewall.calls.rbegin(), firewall.calls.rend(),
                           [](const Args& a) { return a.size() == 5 && a[4] == kAllowOut; });
  if (last == firewall.calls.rend()) return firewall.calls;
  return std::vector<Args>(last.base(), firewall.calls.end());
}

TEST(Handler, StopDuringAnAttemptLeavesTheFirewallOpenForGood) {
  Fixture f;
  f.files.saveSettings(true);
  f.world.probesHang();
  proto::Reply reply;
  std::thread connect([&] { reply = f.connect("tunnel"); });
  ASSERT_TRUE(f.world.probing.waitFor(10s));
  ScriptedControls controls({platform::SvcControl::Stop});
  f.h.Execute(controls, [](const platform::SvcStatus&) {});
  connect.join();
  EXPECT_FALSE(reply.OK);
  EXPECT_EQ(reply.Error, "служба останавливается");
  EXPECT_TRUE(f.world.probeCut);
  EXPECT_EQ(f.firewall.policies(kBlockAll), 0);
  EXPECT_EQ(f.firewall.policies(kAllowOut), 1);

  // Connections still open after the stop change nothing any more.
  const auto calls = f.firewall.calls.size();
  for (const proto::Command& c :
       {proto::Command{.Kind = "settings", .KillSwitch = true}, proto::Command{.Kind = "settings", .KillSwitch = false},
        proto::Command{.Kind = "disconnect"}, proto::Command{.Kind = "connect", .Node = kNode, .UUID = "u-1"}})
    f.h.handle(c);
  EXPECT_EQ(f.firewall.calls.size(), calls);
  EXPECT_EQ(f.h.manager.Status().Phase, "off");
  EXPECT_EQ(f.world.core.running, 0);
}

TEST(Handler, StopWhileTheKillSwitchGoesOnHasTheLastWord) {
  Fixture f;
  f.files.saveSettings(true);
  common::StopSignal enabling;
  f.selfPath = [&] {
    enabling.raise();
    // Gives the stop every chance to overtake this Enable.
    for (int i = 0; i < 200 && !f.h.stop.raised(); ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
    return base::Result<std::string>(std::string("/opt/veltovpn-service"));
  };
  proto::Reply reply;
  std::thread connect([&] { reply = f.connect("tunnel"); });
  ASSERT_TRUE(enabling.waitFor(10s));
  f.h.shutdown();
  connect.join();
  EXPECT_TRUE(reply.OK);
  EXPECT_EQ(f.firewall.policies(kBlockAll), 1);
  EXPECT_EQ(afterLastDisable(f.firewall).size(), 3u) << "only the Disable's own rule deletions follow it";
  EXPECT_EQ(f.firewall.policies(kAllowOut), 1);
}

}  // namespace
