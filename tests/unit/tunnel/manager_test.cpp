#include "tunnel/manager.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/fixed_journal.hpp"
#include "support/tunnel_fakes.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::TunnelWorld;

struct ManagerTest : testing::Test {
  testing_support::FixedJournal logs;
  journal::Journal& journal = logs.journal;
  TunnelWorld world{journal};
  std::unique_ptr<tunnel::Manager> manager = std::make_unique<tunnel::Manager>(world.deps);

  // Journal lines without their time.
  std::vector<std::string> lines() { return logs.texts(); }
  bool lastDocumentIs(const std::string& prefix) {
    std::lock_guard lock(world.core.mu);
    return !world.core.loaded.empty() && world.core.loaded.back().rfind(prefix, 0) == 0;
  }
};

json nodeWith(json profiles) { return json{{"code", "de1"}, {"host", "1.2.3.4"}, {"profiles", std::move(profiles)}}; }

TEST_F(ManagerTest, NodesThatCannotConnectEndInError) {
  struct Case {
    json node;
    std::string reason;
  } cases[] = {
      {json{{"code", "de1"}}, "у ноды нет ни одного профиля"},
      {nodeWith(json::array()), "у ноды нет ни одного профиля"},
      {nodeWith(json::array({"ws", 1})), "ни один транспорт не прошёл"},
      {nodeWith(json::array({json{{"transport", "broken"}}})), "конфиг ядра не собрался: неизвестный транспорт"},
  };
  for (const auto& c : cases) {
    auto err = manager->Connect(c.node, "u", false, "tunnel", {});
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->text(), c.reason);
    auto st = manager->Status();
    EXPECT_EQ(st.Phase, "error");
    EXPECT_EQ(st.Error, c.reason);
    EXPECT_EQ(lines().back(), "✕ не подключились: " + c.reason);
    EXPECT_EQ(world.core.running, 0);
  }
}

TEST_F(ManagerTest, TriesProfilesInOrderUntilTrafficFlows) {
  world.healthy = [&](const tunnel::CheckEntry&) { return lastDocumentIs("doc:xhttp"); };
  auto node = nodeWith(json::array({json{{"transport", "ws"}}, json{{"transport", "xhttp"}}}));
  ASSERT_FALSE(manager->Connect(node, "u", true, "tunnel", {}));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "нода de1, пробую ws, режим tunnel, mux=true",
                         "! ядро поднялось, но трафик через ws не идёт",
                         "нода de1, пробую xhttp, режим tunnel, mux=true",
                         "туннель работает: de1 через xhttp",
                     }));
  auto st = manager->Status();
  EXPECT_EQ(st.Phase, "on");
  EXPECT_EQ(st.Node, "de1");
  EXPECT_EQ(st.Transport, "xhttp");
  EXPECT_EQ(st.Since, 1700000000);
  EXPECT_EQ(st.Mode, "tunnel");
  EXPECT_EQ(st.Down, 100);
  EXPECT_EQ(world.statsTag, "tun-in");
  EXPECT_EQ(manager->ProxyAddress(), "");
  EXPECT_EQ(world.core.running, 1);
}

TEST_F(ManagerTest, CoreThatWillNotStartIsClosedAndTheNextProfileTried) {
  world.core.startError = [](const std::string& text) { return text.rfind("doc:ws", 0) == 0; };
  auto node = nodeWith(json::array({json{{"transport", "ws"}}, json{{"transport", "tcp"}}}));
  ASSERT_FALSE(manager->Connect(node, "u", false, "sites", {"youtube.com"}));
  EXPECT_EQ(lines()[1], "✕ ядро не поднялось на ws: ядро не запустилось: address already in use");
  EXPECT_EQ(manager->Status().Transport, "tcp");
  EXPECT_EQ(world.core.running, 1);
}

TEST_F(ManagerTest, ProxyModeOffersItsAddressAndCountsItsOwnEntryPoint) {
  ASSERT_FALSE(manager->Connect(nodeWith(json::array({json::object()})), "u", false, "proxy", {}));
  auto st = manager->Status();
  EXPECT_EQ(st.ProxyAddr, "127.0.0.1:20001");  // the first port is the check entry point's
  EXPECT_EQ(manager->ProxyAddress(), "127.0.0.1:20001");
  EXPECT_EQ(st.Transport, "");  // a profile without transport is shown as it came
  EXPECT_EQ(world.statsTag, "proxy-in");

  manager->Disconnect();
  st = manager->Status();
  EXPECT_EQ(st.Phase, "off");
  EXPECT_EQ(st.ProxyAddr, "");
  EXPECT_EQ(manager->ProxyAddress(), "");
  EXPECT_EQ(lines().back(), "VPN выключен в приложении");
  EXPECT_EQ(world.core.running, 0);
}

TEST_F(ManagerTest, StatusDoesNotWaitForAnAttemptButSwitchesDo) {
  common::StopSignal release, probing;
  world.healthy = [&](const tunnel::CheckEntry&) {
    probing.raise();
    release.waitFor(10s);
    return true;
  };
  std::thread attempt([&] { manager->Connect(nodeWith(json::array({json::object()})), "u", false, "tunnel", {}); });
  ASSERT_TRUE(probing.waitFor(10s));
  EXPECT_EQ(manager->Status().Phase, "connecting");

  std::atomic<bool> switched{false};
  std::thread switches([&] {
    manager->SetSwitches(true, true);
    switched = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(switched);
  release.raise();
  attempt.join();
  switches.join();
  auto st = manager->Status();
  EXPECT_EQ(st.Phase, "on");
  EXPECT_TRUE(st.KillSwitch);
  EXPECT_TRUE(st.AutoStart);
}

TEST_F(ManagerTest, ConnectWhileOnClosesTheRunningCoreFirst) {
  auto node = nodeWith(json::array({json::object()}));
  ASSERT_FALSE(manager->Connect(node, "u", false, "tunnel", {}));
  ASSERT_FALSE(manager->Connect(node, "u", false, "tunnel", {}));
  EXPECT_EQ(world.core.running, 1);
}

TEST_F(ManagerTest, StalledTunnelIsReconnectedThenRetriedOnSchedule) {
  bool tunnelUp = true;
  std::mutex mu;
  world.healthy = [&](const tunnel::CheckEntry&) {
    std::lock_guard lock(mu);
    return tunnelUp;
  };
  world.clock.holdFrom = 4;
  ASSERT_FALSE(manager->Connect(nodeWith(json::array({json::object()})), "u", false, "tunnel", {}));
  {
    std::lock_guard lock(mu);
    tunnelUp = false;
  }
  // Let the first two retries fail, then disconnect during the third sleep
  // (the fifth wait), which lasts until then.
  for (int i = 0; i < 1000 && world.clock.waitsSoFar().size() < 5; ++i) std::this_thread::sleep_for(5ms);
  auto st = manager->Status();
  EXPECT_EQ(st.Phase, "connecting");
  EXPECT_TRUE(st.Retry);
  EXPECT_EQ(st.Error, "трафик через  не идёт");
  manager->Disconnect();
  manager.reset();  // waits for the tasks

  auto l = lines();
  std::vector<std::string> supervision;
  for (const auto& line : l)
    if (line.rfind("! ", 0) == 0 || line.rfind("повтор", 0) == 0) supervision.push_back(line);
  std::vector<std::string> want = {
      "! сторож: проверка туннеля не прошла (1)", "! сторож: проверка туннеля не прошла (2)",
      "! туннель завис — переподключаюсь",        "! ядро поднялось, но трафик через  не идёт",
      "повтор подключения №1",                  "! ядро поднялось, но трафик через  не идёт",
      "повтор подключения №2",                  "! ядро поднялось, но трафик через  не идёт",
  };
  ASSERT_GE(supervision.size(), want.size());
  supervision.resize(want.size());
  EXPECT_EQ(supervision, want);
  EXPECT_EQ(std::count(l.begin(), l.end(), "повтор подключения №3"), 0) << "no attempt after the disconnect";

  auto waits = world.clock.waitsSoFar();
  ASSERT_GE(waits.size(), 5u);
  std::vector<std::chrono::milliseconds> first(waits.begin(), waits.begin() + 5);
  EXPECT_EQ(first, (std::vector<std::chrono::milliseconds>{30s, 5s, 5s, 10s, 20s}));
}

TEST_F(ManagerTest, OneFailedProbeIsOnlyCounted) {
  std::atomic<int> probes{0};
  world.healthy = [&](const tunnel::CheckEntry&) {
    int n = ++probes;
    return n != 2;  // the proof, then one failed watchdog probe, then good ones
  };
  ASSERT_FALSE(manager->Connect(nodeWith(json::array({json::object()})), "u", false, "tunnel", {}));
  for (int i = 0; i < 500 && world.clock.waitsSoFar().size() < 4; ++i) std::this_thread::sleep_for(5ms);
  manager.reset();
  auto waits = world.clock.waitsSoFar();
  ASSERT_GE(waits.size(), 4u);
  EXPECT_EQ(std::vector<std::chrono::milliseconds>(waits.begin(), waits.begin() + 4),
            (std::vector<std::chrono::milliseconds>{30s, 5s, 30s, 30s}));
  auto l = lines();
  EXPECT_EQ(std::count(l.begin(), l.end(), "! сторож: проверка туннеля не прошла (1)"), 1);
  EXPECT_EQ(std::count(l.begin(), l.end(), "! туннель завис — переподключаюсь"), 0);
}

// A stop cuts an attempt short wherever it is, and nothing connects afterwards.
TEST_F(ManagerTest, CloseCutsAHangingAttemptShortAndRefusesLaterOnes) {
  world.probesHang();
  auto node = nodeWith(json::array({json{{"transport", "ws"}}, json{{"transport", "xhttp"}}}));
  base::MaybeError result;
  std::thread attempt([&] { result = manager->Connect(node, "u", false, "tunnel", {}); });
  ASSERT_TRUE(world.probing.waitFor(10s));
  manager->Close();
  attempt.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text(), "служба останавливается");
  EXPECT_TRUE(world.probeCut) << "the probe ended because its core was closed";
  EXPECT_EQ(world.core.running, 0);
  EXPECT_EQ(manager->Status().Phase, "off");
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"нода de1, пробую ws, режим tunnel, mux=false", "VPN выключен в приложении"}))
      << "the second profile is not tried, and a cut-short attempt is no failure";

  auto later = manager->Connect(node, "u", false, "tunnel", {});
  ASSERT_TRUE(later);
  EXPECT_EQ(later->text(), "служба останавливается");
  EXPECT_EQ(manager->Status().Phase, "off");
  EXPECT_EQ(world.core.loaded.size(), 1u);
}

TEST_F(ManagerTest, DisconnectCutsAnAttemptShortButNotTheNextOne) {
  world.probesHang();
  auto node = nodeWith(json::array({json::object()}));
  base::MaybeError result;
  std::thread attempt([&] { result = manager->Connect(node, "u", false, "tunnel", {}); });
  ASSERT_TRUE(world.probing.waitFor(10s));
  manager->Disconnect();
  attempt.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text(), "подключение прервано");
  EXPECT_EQ(manager->Status().Phase, "off");
  world.healthy = [](const tunnel::CheckEntry&) { return true; };
  EXPECT_FALSE(manager->Connect(node, "u", false, "tunnel", {}));
  EXPECT_EQ(manager->Status().Phase, "on");
}

TEST_F(ManagerTest, CloseDuringRetriesEndsThem) {
  std::atomic<int> probes{0};
  world.healthy = [&](const tunnel::CheckEntry&) { return ++probes == 1; };
  ASSERT_FALSE(manager->Connect(nodeWith(json::array({json::object()})), "u", false, "tunnel", {}));
  for (int i = 0; i < 500 && !manager->Status().Retry; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(manager->Status().Retry);
  manager->Close();
  manager.reset();  // waits for the tasks
  auto l = lines();
  EXPECT_EQ(l.back(), "VPN выключен в приложении") << "no retry step after the stop";
  EXPECT_EQ(world.core.running, 0);
}

}  // namespace
