#include "killswitch/killswitch.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Args = std::vector<std::string>;
using killswitch::ToolRun;

const platform::LocalTime kTime{3, 7, 14, 5, 9};
const std::string kPath = R"(C:\Program Files\Velto VPN\veltovpn-service.exe)";
const std::vector<std::string> kAdapterAddresses = {"172.19.0.1", "fdfe:dcba:9876::1"};

const Args kDeleteService = {"advfirewall", "firewall", "delete", "rule", "name=Velto VPN — служба"};
const Args kDeleteAdapter = {"advfirewall", "firewall", "delete", "rule", "name=Velto VPN — адаптер"};
const Args kDeleteLocal = {"advfirewall", "firewall", "delete", "rule", "name=Velto VPN — локальная сеть"};
const Args kAddService = {"advfirewall", "firewall", "add", "rule", "name=Velto VPN — служба", "dir=out",
                          "action=allow", "enable=yes", "program=" + kPath, "profile=any"};
const Args kAddAdapter = {"advfirewall", "firewall", "add", "rule", "name=Velto VPN — адаптер", "dir=out",
                          "action=allow", "enable=yes", "localip=172.19.0.1,fdfe:dcba:9876::1", "remoteip=any",
                          "profile=any"};
const Args kAddLocal = {"advfirewall", "firewall", "add", "rule", "name=Velto VPN — локальная сеть", "dir=out",
                        "action=allow", "enable=yes",
                        "remoteip=localsubnet,dhcp,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,169.254.0.0/16,"
                        "224.0.0.0/4,255.255.255.255,fe80::/10,ff00::/8",
                        "profile=any"};
const Args kBlock = {"advfirewall", "set", "allprofiles", "firewallpolicy", "blockinbound,blockoutbound"};
const Args kAllow = {"advfirewall", "set", "allprofiles", "firewallpolicy", "blockinbound,allowoutbound"};
const Args kShowService = {"advfirewall", "firewall", "show", "rule", "name=Velto VPN — служба"};

// Records every argument list; `answer` decides how each run ends (all
// succeed unless a test says otherwise).
class RecordingTool : public killswitch::FirewallTool {
 public:
  std::function<ToolRun(const Args&)> answer = [](const Args&) { return ToolRun{true, "ОК.\r\n"}; };
  std::vector<Args> calls;

  ToolRun run(const Args& args) override {
    calls.push_back(args);
    return answer(args);
  }
};

ToolRun failWhen(const Args& args, const Args& failing, std::string output) {
  return args == failing ? ToolRun{false, std::move(output)} : ToolRun{true, "ОК."};
}

struct KillSwitchTest : testing::Test {
  diag::Log log{[] { return kTime; }};
  journal::Journal journal{log, [] { return kTime; }};
  RecordingTool tool;
  killswitch::KillSwitch ks{tool, journal};

  std::vector<std::string> lines() { return journal.Read(); }
};

const std::string kEnabledLine = "07.03 14:05:09  защита от утечки включена";
const std::string kDisabledLine = "07.03 14:05:09  защита от утечки выключена";
const std::string kFoundLine = "07.03 14:05:09  ! нашёл брошенный запрет защиты от утечки — снимаю";

TEST_F(KillSwitchTest, EnableReplacesTheThreeRulesThenBlocksOutbound) {
  EXPECT_FALSE(ks.Enable(kPath, kAdapterAddresses));
  EXPECT_EQ(tool.calls,
            (std::vector<Args>{kDeleteService, kAddService, kDeleteAdapter, kAddAdapter, kDeleteLocal, kAddLocal, kBlock}));
  EXPECT_EQ(lines(), std::vector<std::string>{kEnabledLine});
}

TEST_F(KillSwitchTest, EnableIgnoresFailedDeletes) {
  tool.answer = [](const Args& a) { return ToolRun{a[2] != "delete", "Нет правил."}; };
  EXPECT_FALSE(ks.Enable(kPath, kAdapterAddresses));
  EXPECT_EQ(tool.calls.size(), 7u);
  EXPECT_EQ(lines(), std::vector<std::string>{kEnabledLine});
}

// A failing step stops Enable at once, leaves the policy alone and names the
// exact command with netsh's output, blanks and line ends around it removed.
TEST_F(KillSwitchTest, EnableStopsAtTheFirstFailingStep) {
  struct Case {
    Args failing;
    std::size_t calls;
    std::string error;
  };
  const std::vector<Case> cases = {
      {kAddService, 2,
       "netsh advfirewall firewall add rule name=Velto VPN — служба dir=out action=allow enable=yes "
       "program=C:\\Program Files\\Velto VPN\\veltovpn-service.exe profile=any: Ошибка: доступ запрещён."},
      {kAddAdapter, 4,
       "netsh advfirewall firewall add rule name=Velto VPN — адаптер dir=out action=allow enable=yes "
       "localip=172.19.0.1,fdfe:dcba:9876::1 remoteip=any profile=any: Ошибка: доступ запрещён."},
      {kAddLocal, 6,
       "netsh advfirewall firewall add rule name=Velto VPN — локальная сеть dir=out action=allow enable=yes "
       "remoteip=localsubnet,dhcp,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,169.254.0.0/16,224.0.0.0/4,"
       "255.255.255.255,fe80::/10,ff00::/8 profile=any: Ошибка: доступ запрещён."},
      {kBlock, 7,
       "не удалось закрыть исходящий трафик: netsh advfirewall set allprofiles firewallpolicy "
       "blockinbound,blockoutbound: Ошибка: доступ запрещён."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing[4]);
    tool.calls.clear();
    tool.answer = [&c](const Args& a) { return failWhen(a, c.failing, "\r\n  Ошибка: доступ запрещён.\r\n\r\n"); };
    auto err = ks.Enable(kPath, kAdapterAddresses);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), c.error);
    EXPECT_EQ(tool.calls.size(), c.calls);
    EXPECT_EQ(tool.calls.back(), c.failing);
  }
  EXPECT_TRUE(lines().empty());
}

TEST_F(KillSwitchTest, NetshMissingGivesTheCommandAndEmptyOutput) {
  tool.answer = [](const Args&) { return ToolRun{}; };
  auto err = ks.Enable(kPath, kAdapterAddresses);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(),
            "netsh advfirewall firewall add rule name=Velto VPN — служба dir=out action=allow enable=yes "
            "program=C:\\Program Files\\Velto VPN\\veltovpn-service.exe profile=any: ");
  EXPECT_TRUE(lines().empty());
}

TEST_F(KillSwitchTest, PathWithBlanksStaysOneArgument) {
  EXPECT_FALSE(ks.allowProgram(killswitch::kServiceRule, kPath));
  ASSERT_EQ(tool.calls.size(), 2u);
  EXPECT_EQ(tool.calls[1][8], "program=" + kPath);
  EXPECT_EQ(tool.calls[1].size(), 10u);
}

TEST_F(KillSwitchTest, DisableAllowsOutboundFirstThenDeletesTheRules) {
  // Never enabled: every delete fails, and that is not an error.
  tool.answer = [](const Args& a) { return ToolRun{a[2] != "delete", "Нет правил, соответствующих условиям."}; };
  EXPECT_FALSE(ks.Disable());
  EXPECT_EQ(tool.calls, (std::vector<Args>{kAllow, kDeleteService, kDeleteAdapter, kDeleteLocal}));
  EXPECT_EQ(lines(), std::vector<std::string>{kDisabledLine});
}

TEST_F(KillSwitchTest, DisableStillDeletesWhenThePolicyFails) {
  tool.answer = [](const Args& a) { return failWhen(a, kAllow, " Отказано в доступе. "); };
  auto err = ks.Disable();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(),
            "не удалось вернуть исходящий трафик: netsh advfirewall set allprofiles firewallpolicy "
            "blockinbound,allowoutbound: Отказано в доступе.");
  EXPECT_EQ(tool.calls.size(), 4u);
  EXPECT_TRUE(lines().empty());
}

TEST_F(KillSwitchTest, CleanupWithoutLeftoverOnlyLooks) {
  tool.answer = [](const Args&) { return ToolRun{false, "Нет правил, соответствующих условиям."}; };
  EXPECT_FALSE(ks.Cleanup());
  EXPECT_EQ(tool.calls, std::vector<Args>{kShowService});
  EXPECT_TRUE(lines().empty());
}

TEST_F(KillSwitchTest, CleanupOfALeftoverDisables) {
  EXPECT_FALSE(ks.Cleanup());
  EXPECT_EQ(tool.calls, (std::vector<Args>{kShowService, kAllow, kDeleteService, kDeleteAdapter, kDeleteLocal}));
  EXPECT_EQ(lines(), (std::vector<std::string>{kFoundLine, kDisabledLine}));
}

TEST_F(KillSwitchTest, CleanupReturnsTheErrorOfDisable) {
  tool.answer = [](const Args& a) { return failWhen(a, kAllow, "сбой"); };
  auto err = ks.Cleanup();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(),
            "не удалось вернуть исходящий трафик: netsh advfirewall set allprofiles firewallpolicy "
            "blockinbound,allowoutbound: сбой");
  EXPECT_EQ(lines(), std::vector<std::string>{kFoundLine});
}

}  // namespace
