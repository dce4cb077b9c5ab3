/*
 * Feeds status polls to syncProxy and checks what they do to two stores: the Internet settings and
 * the proxy state in the profile. The profile is the memory between polls: it holds the address
 * that was set and the user's values from before, so a later poll, a drop or another SystemProxy
 * object can put them back. A poll with phase on, mode proxy and an address sets the proxy; a
 * failed poll, phase off or another mode undoes it, but only while the settings still hold our
 * address. Counters of opens, writes and refreshes show where nothing may be touched.
 */
#include "sysproxy/sysproxy.hpp"

#include <gtest/gtest.h>

#include "fake_settings.hpp"

namespace {

using testing_support::FakeSettings;
using testing_support::LogFile;
using testing_support::StillClock;
using Value = FakeSettings::Value;

// The tests compare whole maps, so this has to match the written ProxyOverride character for
// character.
constexpr const char* kBypass = "<local>;localhost;127.*;10.*;172.16.*;192.168.*";

proto::Status status(const std::string& phase, const std::string& mode, const std::string& addr) {
  proto::Status s;
  s.Phase = phase;
  s.Mode = mode;
  s.ProxyAddr = addr;
  return s;
}

const auto proxyOn = [](const std::string& addr) { return status("on", "proxy", addr); };

class SysProxyTest : public ::testing::Test {
 protected:
  // The user has a proxy filled in but switched off. A restore therefore has to bring back the
  // server and the exceptions, not just the 0 in ProxyEnable.
  void SetUp() override {
    settings.values = {
        {"ProxyEnable", Value(0u)}, {"ProxyServer", Value("corp:3128")}, {"ProxyOverride", Value("*.corp")}};
  }

  std::map<std::string, Value> userValues() const {
    return {{"ProxyEnable", Value(0u)}, {"ProxyServer", Value("corp:3128")}, {"ProxyOverride", Value("*.corp")}};
  }
  std::map<std::string, Value> ours(const std::string& addr) const {
    return {{"ProxyEnable", Value(1u)}, {"ProxyServer", Value(addr)}, {"ProxyOverride", Value(kBypass)}};
  }

  // Members are constructed in this order and the later ones are built from the earlier ones, so
  // proxy has to stay last.
  StillClock clock;
  store::Profile profile{{}, clock};
  FakeSettings settings;
  LogFile log;
  sysproxy::SystemProxy proxy{profile, settings, log.log};
};

TEST_F(SysProxyTest, ConnectedInProxyModeSetsThenKeepsThenRestores) {
  proxy.syncProxy(proxyOn("127.0.0.1:8080"));
  EXPECT_EQ(settings.values, ours("127.0.0.1:8080"));
  // The address we set comes first, then the user's enable flag, server and exceptions as they
  // were before the change.
  EXPECT_EQ(profile.Proxy(), (store::ProxyState{"127.0.0.1:8080", 0, "corp:3128", "*.corp"}));
  // Three values were written but the refresh is announced once per change, not once per value.
  EXPECT_EQ(settings.refreshes, 1);

  // Later polls with the same address touch nothing, not even to read.
  int opens = settings.opens;
  proxy.syncProxy(proxyOn("127.0.0.1:8080"));
  proxy.syncProxy(proxyOn("127.0.0.1:8080"));
  EXPECT_EQ(settings.opens, opens);

  proxy.syncProxy(status("off", "proxy", ""));
  EXPECT_EQ(settings.values, userValues());
  EXPECT_EQ(profile.Proxy(), store::ProxyState{});
  EXPECT_EQ(settings.refreshes, 2);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"системный прокси: 127.0.0.1:8080", "системный прокси снят"}));
}

TEST_F(SysProxyTest, NewAddressKeepsTheValuesFromBeforeTheFirstChange) {
  proxy.syncProxy(proxyOn("127.0.0.1:8080"));
  proxy.syncProxy(proxyOn("127.0.0.1:9090"));
  EXPECT_EQ(settings.values, ours("127.0.0.1:9090"));
  EXPECT_EQ(profile.Proxy(), (store::ProxyState{"127.0.0.1:9090", 0, "corp:3128", "*.corp"}));
  // A poll without a status, as when the service did not answer, ends the proxy like phase off
  // does.
  proxy.syncProxy(std::nullopt);
  EXPECT_EQ(settings.values, userValues());
}

TEST_F(SysProxyTest, NewAddressAfterTheUserChangedTheProxyKeepsTheUsersChoiceForLater) {
  proxy.syncProxy(proxyOn("127.0.0.1:8080"));
  settings.values["ProxyServer"] = "home:8888";
  proxy.syncProxy(proxyOn("127.0.0.1:9090"));
  // The server was no longer ours, so the current values are saved afresh as the user's.
  // ProxyEnable 1 and kBypass are left from our first write, because the user changed only the
  // server.
  EXPECT_EQ(profile.Proxy(), (store::ProxyState{"127.0.0.1:9090", 1, "home:8888", kBypass}));
  proxy.syncProxy(std::nullopt);
  EXPECT_EQ(std::get<std::string>(settings.values["ProxyServer"]), "home:8888");
}

TEST_F(SysProxyTest, ProxyTheUserSetMeanwhileIsNeverOverwrittenByTheRestore) {
  proxy.syncProxy(proxyOn("127.0.0.1:8080"));
  settings.values["ProxyServer"] = "home:8888";
  proxy.syncProxy(status("off", "proxy", ""));
  // The server differs from the saved address, so the restore leaves all settings alone,
  // ProxyEnable included, and only forgets the state.
  EXPECT_EQ(std::get<std::string>(settings.values["ProxyServer"]), "home:8888");
  EXPECT_EQ(std::get<std::uint32_t>(settings.values["ProxyEnable"]), 1u);
  EXPECT_EQ(profile.Proxy(), store::ProxyState{});
}

TEST_F(SysProxyTest, ValuesTheUserDidNotHaveAreAbsentAgainAfterTheRestore) {
  // Server and exceptions do not exist here. The restore has to remove them, since writing empty
  // texts would leave two entries more than before.
  settings.values = {{"ProxyEnable", Value(0u)}};
  proxy.syncProxy(proxyOn("127.0.0.1:8080"));
  proxy.syncProxy(std::nullopt);
  EXPECT_EQ(settings.values, (std::map<std::string, Value>{{"ProxyEnable", Value(0u)}}));
}

TEST_F(SysProxyTest, OnlyProxyModeWithAnAddressWritesTheSettings) {
  for (const auto& s :
       {status("on", "tunnel", "127.0.0.1:8080"), status("on", "sites", "127.0.0.1:8080"), status("on", "proxy", ""),
        status("connecting", "proxy", "127.0.0.1:8080"), status("error", "proxy", "127.0.0.1:8080")}) {
    proxy.syncProxy(s);
    // Not even an open is allowed, because with no saved state there is nothing to restore either.
    EXPECT_EQ(settings.opens, 0) << s.Phase << " " << s.Mode << " " << s.ProxyAddr;
  }
  EXPECT_EQ(settings.values, userValues());
}

TEST_F(SysProxyTest, StateLeftFromProxyModeIsRestoredAtTheFirstPollInAnotherMode) {
  proxy.syncProxy(proxyOn("127.0.0.1:8080"));
  proxy.syncProxy(status("on", "tunnel", ""));
  EXPECT_EQ(settings.values, userValues());
  EXPECT_EQ(profile.Proxy(), store::ProxyState{});
}

TEST_F(SysProxyTest, SettingsThatDoNotOpenAreLoggedAndTriedAgain) {
  settings.refuse = true;
  proxy.syncProxy(proxyOn("127.0.0.1:8080"));
  // Nothing is saved when the settings do not open, since the user's values could not be read; the
  // next poll starts from the beginning.
  EXPECT_EQ(profile.Proxy(), store::ProxyState{});
  settings.refuse = false;
  proxy.syncProxy(proxyOn("127.0.0.1:8080"));
  settings.refuse = true;
  proxy.syncProxy(std::nullopt);
  // The state stays, so the next poll tries the restore again.
  EXPECT_EQ(profile.Proxy().active, "127.0.0.1:8080");
  settings.refuse = false;
  proxy.syncProxy(std::nullopt);
  EXPECT_EQ(settings.values, userValues());
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"прокси не прописан: нет доступа", "системный прокси: 127.0.0.1:8080",
                                      "прокси не снят: нет доступа", "системный прокси снят"}));
}

TEST_F(SysProxyTest, TheStateIsSavedBeforeTheSettingsChange) {
  std::vector<std::string> activeAtWrites;
  settings.beforeWrite = [&](const std::string&) { activeAtWrites.push_back(profile.Proxy().active); };
  proxy.syncProxy(proxyOn("127.0.0.1:8080"));
  // One entry for each of the three values, and the address was in the profile at every write. A
  // run killed between two writes thus leaves enough behind for the next one to restore.
  EXPECT_EQ(activeAtWrites, std::vector<std::string>(3, "127.0.0.1:8080"));
}

TEST_F(SysProxyTest, NothingIsSetAgainAfterTheDrop) {
  proxy.syncProxy(proxyOn("127.0.0.1:8080"));
  // The drop restores at once and is final for this object: the same poll that set the proxy
  // before is ignored afterwards.
  proxy.dropProxy();
  EXPECT_EQ(settings.values, userValues());
  proxy.syncProxy(proxyOn("127.0.0.1:8080"));
  EXPECT_EQ(settings.values, userValues());
  EXPECT_EQ(profile.Proxy(), store::ProxyState{});
}

TEST_F(SysProxyTest, DropWithoutOurProxyTouchesNothing) {
  proxy.dropProxy();
  EXPECT_EQ(settings.opens, 0);
}

// A run that was killed leaves its state in the profile; the next run finds it.
class LeftoverTest : public SysProxyTest {
 protected:
  // Passing false stands for a run that died after saving the state and before its first write, so
  // the settings still hold the user's values.
  void killedWhileProxied(bool settingsWritten) {
    profile.SetProxy({"127.0.0.1:8080", 0, "corp:3128", "*.corp"});
    if (settingsWritten) settings.values = ours("127.0.0.1:8080");
  }
  // The next run: a new proxy object over the same profile and settings.
  sysproxy::SystemProxy nextRun{profile, settings, log.log};
};

TEST_F(LeftoverTest, TheFirstFailedPollRestoresTheUsersValues) {
  killedWhileProxied(true);
  nextRun.syncProxy(std::nullopt);
  EXPECT_EQ(settings.values, userValues());
  EXPECT_EQ(profile.Proxy(), store::ProxyState{});
}

TEST_F(LeftoverTest, AProxyStillInPlaceIsKeptWithoutAWrite) {
  killedWhileProxied(true);
  nextRun.syncProxy(proxyOn("127.0.0.1:8080"));
  // The saved address and the settings agree, so there is nothing to write, and the saved user
  // values stay for the restore below.
  EXPECT_EQ(settings.writes, 0);
  nextRun.syncProxy(std::nullopt);
  EXPECT_EQ(settings.values, userValues());
}

TEST_F(LeftoverTest, AProxySavedButNeverWrittenIsWrittenNow) {
  killedWhileProxied(false);
  // The address in the profile alone does not prove that the proxy is set; the settings have to be
  // looked at too.
  nextRun.syncProxy(proxyOn("127.0.0.1:8080"));
  EXPECT_EQ(settings.values, ours("127.0.0.1:8080"));
  EXPECT_EQ(profile.Proxy(), (store::ProxyState{"127.0.0.1:8080", 0, "corp:3128", "*.corp"}));
  nextRun.syncProxy(std::nullopt);
  EXPECT_EQ(settings.values, userValues());
}

}  // namespace
