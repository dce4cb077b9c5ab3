/*
 * Checks how the service is queried, woken, restarted and installed, using a fake service manager
 * that records its calls as text. Most tests set the fake's state, call one servicectl function
 * and compare the exact call list, so the rights asked for and the order of steps are part of what
 * is checked. The throttle gets its time as an argument, which lets the tests pick exact moments
 * without sleeping. The last tests cover the short summary taken from the install log.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/service_control.hpp"
#include "servicectl/control.hpp"
#include "servicectl/elevate.hpp"
#include "servicectl/install_log.hpp"
#include "support/fake_service_control.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;
using platform::ServiceState;
using testing_support::FakeServiceControl;

TEST(ServiceState, AskedWithTheNarrowestRights) {
  struct Case {
    const char* name;
    std::function<void(FakeServiceControl&)> arrange;
    bool installed, running;
  };
  const Case cases[] = {
      {"manager unreachable", [](FakeServiceControl& s) { s.reachable = false; }, false, false},
      {"not installed", [](FakeServiceControl&) {}, false, false},
      {"status unknown",
       [](FakeServiceControl& s) {
         // The state is Running on purpose: if the failed status query were overlooked, running
         // would come out true.
         s.installed = true;
         s.state = ServiceState::Running;
         s.statusFails = true;
       },
       true, false},
      {"running",
       [](FakeServiceControl& s) {
         s.installed = true;
         s.state = ServiceState::Running;
       },
       true, true},
      {"starting",
       [](FakeServiceControl& s) {
         s.installed = true;
         s.state = ServiceState::Other;
       },
       true, false},
      {"stopped", [](FakeServiceControl& s) { s.installed = true; }, true, false},
  };
  for (const auto& c : cases) {
    FakeServiceControl scm;
    scm.privileged = false;
    c.arrange(scm);
    auto st = servicectl::serviceState(scm);
    EXPECT_EQ(st.installed, c.installed) << c.name;
    EXPECT_EQ(st.running, c.running) << c.name;
    // Asking for start or stop rights would show up here as a different open text.
    for (const auto& call : scm.calls)
      EXPECT_TRUE(call == "connect" || call == "open VeltoVPN query" || call == "state");
  }
}

TEST(Wake, StartsAStoppedServiceAtMostOnceInFiveSeconds) {
  FakeServiceControl scm;
  scm.installed = true;
  servicectl::WakeThrottle throttle;
  // The first call gets a turn at once, and the service is opened with start and query rights
  // together so that one handle serves both steps.
  servicectl::wake(scm, throttle, 1000s);
  EXPECT_EQ(scm.calls, (Calls{"connect", "open VeltoVPN start+query", "state", "start"}));

  scm.calls.clear();
  // Stopped is set explicitly, so the empty call list below can only be the throttle's doing.
  scm.state = ServiceState::Stopped;
  // 4.999 s after the turn at 1000 s is refused, while 1005 s, exactly five seconds after it, is
  // allowed.
  servicectl::wake(scm, throttle, 1004999ms);
  EXPECT_TRUE(scm.calls.empty());
  servicectl::wake(scm, throttle, 1005s);
  EXPECT_EQ(scm.calls, (Calls{"connect", "open VeltoVPN start+query", "state", "start"}));

  // A turn is used up even when nothing could be done with it.
  scm.calls.clear();
  scm.installed = false;
  // 1010 s is five seconds after the last turn and passes. 1011 s is refused although the service
  // was not found, so just one connect and open pair is recorded.
  servicectl::wake(scm, throttle, 1010s);
  servicectl::wake(scm, throttle, 1011s);
  EXPECT_EQ(scm.calls, (Calls{"connect", "open VeltoVPN start+query"}));
}

TEST(Wake, LeavesARunningServiceAlone) {
  FakeServiceControl scm;
  scm.installed = true;
  scm.state = ServiceState::Running;
  servicectl::WakeThrottle throttle;
  // Time zero must pass on a new throttle; a last turn that simply started out as 0 would wrongly
  // block it.
  servicectl::wake(scm, throttle, 0ms);
  EXPECT_EQ(scm.calls, (Calls{"connect", "open VeltoVPN start+query", "state"}));
}

TEST(WakeThrottle, OneTurnAmongTasksAskingAtOnce) {
  servicectl::WakeThrottle throttle;
  std::atomic<int> passed{0};
  std::vector<std::thread> tasks;
  for (int i = 0; i < 8; ++i)
    tasks.emplace_back([&] {
      // The times run from 0 to 999 ms, all inside one five-second window, so out of 8000 calls
      // one may pass, however the threads interleave.
      for (int n = 0; n < 1000; ++n)
        if (throttle.pass(std::chrono::milliseconds(n))) ++passed;
    });
  for (auto& t : tasks) t.join();
  EXPECT_EQ(passed, 1);
}

// A restart sends stop and start back to back, with no status query between them. Stop may be
// refused because the service is not running, and start because it is still running; both count as
// success. Another stop error ends the restart before start is sent, and another start error is
// reported with its own text.
TEST(RestartService, IgnoresOnlyTheTwoHarmlessRefusals) {
  struct Case {
    const char* name;
    std::function<void(FakeServiceControl&)> arrange;
    // Empty means that the restart reports success.
    std::optional<std::string> error;
    Calls calls;
  };
  // The fault is Other, so it must not be mistaken for one of the harmless refusals, and its text
  // has to appear at the end of the message.
  const platform::ControlError denied{platform::ControlFault::Other, base::Error("Отказано в доступе (5)")};
  const Calls kBoth = {"connect", "open VeltoVPN start+stop+query", "stop", "start"};
  const Case cases[] = {
      // Running: the start comes while it is still stopping and is refused as already running.
      {"running", [](FakeServiceControl& s) { s.state = ServiceState::Running; }, std::nullopt, kBoth},
      {"stopped already", [](FakeServiceControl&) {}, std::nullopt, kBoth},
      {"stop refused",
       [&](FakeServiceControl& s) {
         s.state = ServiceState::Running;
         s.stopError = denied;
       },
       "служба не остановилась: Отказано в доступе (5)",
       {"connect", "open VeltoVPN start+stop+query", "stop"}},
      {"start refused", [&](FakeServiceControl& s) { s.startError = denied; },
       "служба остановлена, но не запустилась сразу — подождите несколько секунд: Отказано в доступе (5)", kBoth},
      {"not installed",
       [](FakeServiceControl& s) { s.installed = false; },
       "служба не открылась (возможно, не хватает прав): Указанная служба не установлена (1060)",
       {"connect", "open VeltoVPN start+stop+query"}},
      {"manager unreachable",
       [](FakeServiceControl& s) { s.reachable = false; },
       "не подключился к диспетчеру служб: Отказано в доступе (5)",
       {"connect"}},
  };
  for (const auto& c : cases) {
    FakeServiceControl scm;
    scm.installed = true;
    scm.privileged = false;
    c.arrange(scm);
    auto err = servicectl::restartService(scm);
    EXPECT_EQ(err ? std::optional(err->text()) : std::nullopt, c.error) << c.name;
    EXPECT_EQ(scm.calls, c.calls) << c.name;
  }
}

struct ElevateTest : testing::Test {
  testing_support::TempDir dir;
  FakeServiceControl scm;
  std::string servicePath = (dir / std::string(platform::kServiceProgramFile)).string();
  // Only the folder of this path matters: veltovpn.exe itself is not created, and the service
  // program is looked for beside it.
  servicectl::SelfPath self = [this] { return base::Result<std::string>((dir / "veltovpn.exe").string()); };

  void placeServiceProgram() { std::ofstream(servicePath) << "program"; }
};

TEST_F(ElevateTest, StartsTheInstallActionOfTheProgramBesideUs) {
  placeServiceProgram();
  EXPECT_FALSE(servicectl::elevateInstall(scm, self));
  // The full path is passed on together with the install argument, so the elevated program does
  // not depend on the current folder.
  EXPECT_EQ(scm.calls, Calls{"elevate " + servicePath + " install"});
}

// The file is looked for before elevation is requested, so nobody is asked for rights that could
// not be used.
TEST_F(ElevateTest, MissingServiceProgramFailsBeforeAnyPrompt) {
  auto err = servicectl::elevateInstall(scm, self);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(), "рядом с программой нет " + std::string(platform::kServiceProgramFile));
  EXPECT_TRUE(scm.calls.empty());
}

TEST_F(ElevateTest, RefusalsInOwnWords) {
  placeServiceProgram();
  // A cancelled prompt gets a sentence of its own, while another fault passes through with its
  // text unchanged.
  scm.elevateError = platform::ControlError{platform::ControlFault::Cancelled, base::Error("Операция отменена (1223)")};
  EXPECT_EQ(servicectl::elevateInstall(scm, self)->text(), "Windows не дала прав — без них службу не поставить");
  scm.elevateError = platform::ControlError{platform::ControlFault::Other, base::Error("Файл не найден (2)")};
  EXPECT_EQ(servicectl::elevateInstall(scm, self)->text(), "Файл не найден (2)");
  // elevateError is still set here, so getting the path error shows that the program's own path is
  // resolved first.
  auto lost = servicectl::elevateInstall(scm, [] { return base::Result<std::string>(base::Error("путь не узнать")); });
  EXPECT_EQ(lost->text(), "путь не узнать");
}

// No service program lies beside the test program, so the request fails at once.
TEST(InstallService, ErrorEndsTheProcessWithOne) {
  FakeServiceControl scm;
  // The statement runs in a child process, so its exit does not end the test run. The last
  // argument is matched against what the child writes to stderr.
  EXPECT_EXIT(servicectl::installService(scm), testing::ExitedWithCode(1), "рядом с программой нет veltovpn-service");
}

// White space around the whole log is dropped before the last three lines are taken, so trailing
// blank lines do not use up a place. An empty line in the middle does count: "a", an empty line
// and "b" give "a; ; b".
TEST(InstallLog, LastThreeLinesJoined) {
  struct Case {
    const char* log;
    const char* summary;
  };
  const Case cases[] = {
      {"", ""},
      {" \n\t\n", ""},
      {"a\n", "a"},
      {"a\nb\nc\n", "a; b; c"},
      {"1 установка: x\n2\n3\n4 установка: ОШИБКА нет доступа\n5 установка: служба поставлена и запущена\n",
       "3; 4 установка: ОШИБКА нет доступа; 5 установка: служба поставлена и запущена"},
      {"\n\n  a\n\nb  \n\n", "a; ; b"},
      {"a\nb\nc\n  ", "a; b; c"},
  };
  for (const auto& c : cases) EXPECT_EQ(servicectl::lastInstallLines(c.log), c.summary) << c.log;
}

TEST(InstallLog, ReadFromTheDataFolder) {
  testing_support::TempDir dir;
  // A log that does not exist yet reads as empty text, the same as an empty log.
  EXPECT_EQ(servicectl::installLog(dir.path()), "");
  std::ofstream(dir / "install.log") << "2025-03-07 14:05:09  установка: служба поставлена и запущена\n";
  EXPECT_EQ(servicectl::installLog(dir.path()), "2025-03-07 14:05:09  установка: служба поставлена и запущена");
}

}  // namespace
