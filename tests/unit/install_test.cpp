#include "service/install.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "common/files.hpp"
#include "service/state_files.hpp"
#include "support/fake_service_control.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;
using testing_support::FakeServiceControl;

const platform::LocalTime kTime{3, 7, 14, 5, 9, 2025};
const std::string kSelf = R"(C:\Program Files\Velto VPN\veltovpn-service.exe)";
const std::string kQuotedSelf = R"("C:\Program Files\Velto VPN\veltovpn-service.exe")";
const std::string kNoManager = "нет доступа к диспетчеру служб (нужны права администратора): Отказано в доступе (5)";

struct SameExeCase {
  const char* configured;
  const char* program;
  bool same;
};

TEST(SameExe, ProgramPartComparedWithoutLetterCase) {
  const SameExeCase cases[] = {
      {R"("C:\Program Files\Velto VPN\veltovpn-service.exe" run)", kSelf.c_str(), true},
      {R"("C:\Program Files\Velto VPN\veltovpn-service.exe")", kSelf.c_str(), true},
      {" \t\"C:\\Program Files\\Velto VPN\\veltovpn-service.exe\" run \r\n", kSelf.c_str(), true},
      {R"("c:\PROGRAM FILES\velto vpn\VeltoVPN-Service.EXE" run)", kSelf.c_str(), true},
      {R"(C:\Velto\veltovpn-service.exe run --x)", R"(C:\Velto\veltovpn-service.exe)", true},
      {R"(C:\Velto\veltovpn-service.exe)", R"(c:\velto\VELTOVPN-SERVICE.EXE)", true},
      // An unquoted path with a blank would start "C:\Program": not ours.
      {R"(C:\Program Files\Velto VPN\veltovpn-service.exe run)", kSelf.c_str(), false},
      // Without its closing quote the text starts nothing we know.
      {R"("C:\Program Files\Velto VPN\veltovpn-service.exe run)", kSelf.c_str(), false},
      {R"("C:\Velto\veltovpn-service.exe)", R"(C:\Velto\veltovpn-service.exe)", false},
      {R"("C:\Other Folder\veltovpn-service.exe" --old)", kSelf.c_str(), false},
      {R"("C:\Velto\veltovpn-service.exe.old" run)", R"(C:\Velto\veltovpn-service.exe)", false},
      {"", kSelf.c_str(), false},
      // Letters outside ASCII fold too.
      {R"("C:\ПРОГРАММЫ\ВЕЛТО ВПН\veltovpn-service.exe" run)", R"(C:\Программы\Велто ВПН\veltovpn-service.exe)", true},
      {R"("C:\ÄRGER\ÉTÉ\veltovpn-service.exe")", R"(c:\ärger\été\VELTOVPN-SERVICE.EXE)", true},
      {R"("C:\Программы\Велто\veltovpn-service.exe")", R"(C:\Программы\Вельто\veltovpn-service.exe)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(service::sameExe(c.configured, c.program), c.same) << c.configured;
}

TEST(InstallLogLine, LocalTimeThenTheOutcome) {
  struct Case {
    platform::LocalTime t;
    base::MaybeError result;
    std::string line;
  };
  const Case cases[] = {
      {kTime, std::nullopt, "2025-03-07 14:05:09  установка: служба поставлена и запущена\n"},
      {{1, 2, 3, 4, 5, 2030}, std::nullopt, "2030-01-02 03:04:05  установка: служба поставлена и запущена\n"},
      {{12, 31, 23, 59, 58, 987}, base::Error("x"), "0987-12-31 23:59:58  установка: ОШИБКА x\n"},
      {kTime, base::Error(kNoManager), "2025-03-07 14:05:09  установка: ОШИБКА " + kNoManager + "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(service::installLogLine(c.t, c.result), c.line);
}

struct InstallTest : testing::Test {
  testing_support::TempDir dir;
  std::filesystem::path folder = dir / "VeltoVPN";
  FakeServiceControl scm;
  std::ostringstream out, err;
  diag::Log log{[] { return kTime; }};
  base::Result<std::string> self = kSelf;
  int killSwitchDisabled = 0;
  std::chrono::milliseconds clock{0};
  service::InstallEnv env{scm,
                          [this] { return self; },
                          out,
                          err,
                          log,
                          [] { return kTime; },
                          folder,
                          [this] {
                            ++killSwitchDisabled;
                            return base::MaybeError(base::Error("netsh не найден"));
                          },
                          {[this] { return clock; }, [this](std::chrono::milliseconds d) { clock += d; }}};

  InstallTest() { log.Init("служба", folder); }

  std::string installLog() { return files::readAll(folder / "install.log").value_or("<нет файла>"); }
  std::string diagLog() { return files::readAll(folder / "veltovpn.log").value_or("<нет файла>"); }
  void haveService(const std::string& commandLine, platform::ServiceState state) {
    scm.installed = true;
    scm.commandLine = commandLine;
    scm.state = state;
  }
};

const Calls kOpenExisting = {"connect full", "open VeltoVPN full", "read config"};

Calls concat(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct SetupCase {
  const char* name;
  std::function<void(InstallTest&)> arrange;
  std::optional<std::string> error;
  std::string out;
  std::string err;
  Calls calls;
};

TEST_F(InstallTest, SetupDecisions) {
  using platform::ServiceState;
  const Calls kStart = {"access list", "state", "start"};
  const std::vector<SetupCase> cases = {
      {"fresh",
       [](InstallTest&) {},
       std::nullopt,
       "служба поставлена и запущена\n",
       "",
       {"connect full", "open VeltoVPN full", "create VeltoVPN " + kQuotedSelf + " run", "set description",
        "access list", "state", "start"}},
      {"same program in another letter case",
       [](InstallTest& t) {
         t.haveService(R"("c:\program files\velto vpn\VELTOVPN-SERVICE.EXE" run)", ServiceState::Stopped);
       },
       std::nullopt, "служба поставлена и запущена\n", "", concat(kOpenExisting, kStart)},
      {"quoted path with arguments in another folder",
       [](InstallTest& t) { t.haveService(R"("C:\Old Place\veltovpn-service.exe" --x)", ServiceState::Stopped); },
       std::nullopt, "служба поставлена и запущена\n", "",
       concat(kOpenExisting, concat({"set command " + kQuotedSelf}, kStart))},
      {"unquoted path with blanks", [](InstallTest& t) { t.haveService(kSelf + " run", ServiceState::Stopped); },
       std::nullopt, "служба поставлена и запущена\n", "",
       concat(kOpenExisting, concat({"set command " + kQuotedSelf}, kStart))},
      {"running already", [](InstallTest& t) { t.haveService(kQuotedSelf + " run", ServiceState::Running); },
       std::nullopt, "служба уже запущена\n", "", concat(kOpenExisting, {"access list", "state"})},
      {"configuration unreadable",
       [](InstallTest& t) {
         t.haveService("", ServiceState::Stopped);
         t.scm.configUnreadable = true;
       },
       std::nullopt, "служба поставлена и запущена\n", "", concat(kOpenExisting, kStart)},
      {"status unknown",
       [](InstallTest& t) {
         t.haveService(kQuotedSelf, ServiceState::Running);
         t.scm.statusFails = true;
         t.scm.startError = platform::ControlError{platform::ControlFault::AlreadyRunning, base::Error("(1056)")};
       },
       "служба поставлена, но не запустилась: (1056)", "", "", concat(kOpenExisting, kStart)},
      {"own path unknown",
       [](InstallTest& t) { t.self = base::Error("GetModuleFileName: (122)"); },
       "GetModuleFileName: (122)",
       "",
       "",
       {}},
      {"not elevated", [](InstallTest& t) { t.scm.privileged = false; }, kNoManager, "", "", {"connect full"}},
      {"creation refused",
       [](InstallTest& t) { t.scm.createError = base::Error("Указанная служба уже существует (1073)"); },
       "Указанная служба уже существует (1073)",
       "",
       "",
       {"connect full", "open VeltoVPN full", "create VeltoVPN " + kQuotedSelf + " run"}},
      {"description refused after creation",
       [](InstallTest& t) { t.scm.descriptionError = base::Error("Отказано в доступе (5)"); },
       std::nullopt,
       "служба поставлена и запущена\n",
       "описание службы не задано: Отказано в доступе (5)\n",
       {"connect full", "open VeltoVPN full", "create VeltoVPN " + kQuotedSelf + " run", "set description",
        "access list", "state", "start"}},
      {"path update refused",
       [](InstallTest& t) {
         t.haveService(R"("C:\Old\veltovpn-service.exe" run)", ServiceState::Stopped);
         t.scm.setCommandError = base::Error("Отказано в доступе (5)");
       },
       "путь службы не обновился: Отказано в доступе (5)", "", "",
       concat(kOpenExisting, {"set command " + kQuotedSelf})},
      {"access list unreadable",
       [](InstallTest& t) {
         t.scm.accessError = platform::AccessError{platform::AccessStep::Parse, base::Error("Неверный параметр (87)")};
       },
       std::nullopt,
       "служба поставлена и запущена\n",
       "права службы не разобраны: Неверный параметр (87)\n",
       {"connect full", "open VeltoVPN full", "create VeltoVPN " + kQuotedSelf + " run", "set description",
        "access list", "state", "start"}},
      {"access list refused",
       [](InstallTest& t) {
         t.haveService(kQuotedSelf + " run", ServiceState::Stopped);
         t.scm.accessError = platform::AccessError{platform::AccessStep::Apply, base::Error("Отказано в доступе (5)")};
       },
       std::nullopt, "служба поставлена и запущена\n", "права службы не выданы: Отказано в доступе (5)\n",
       concat(kOpenExisting, kStart)},
      {"start refused",
       [](InstallTest& t) {
         t.scm.startError =
             platform::ControlError{platform::ControlFault::Other, base::Error("Указанная служба отключена (1058)")};
       },
       "служба поставлена, но не запустилась: Указанная служба отключена (1058)",
       "",
       "",
       {"connect full", "open VeltoVPN full", "create VeltoVPN " + kQuotedSelf + " run", "set description",
        "access list", "state", "start"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scm = FakeServiceControl{};
    self = kSelf;
    out.str("");
    err.str("");
    c.arrange(*this);
    auto result = service::setupService(env);
    EXPECT_EQ(result ? std::optional(result->text()) : std::nullopt, c.error);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(scm.calls, c.calls);
  }
}

TEST_F(InstallTest, CreatesTheServiceAsConfiguredAndOpensItToUsers) {
  EXPECT_FALSE(service::setupService(env));
  ASSERT_TRUE(scm.created);
  EXPECT_EQ(scm.created->name, "VeltoVPN");
  EXPECT_EQ(scm.created->displayName, "Velto VPN");
  EXPECT_EQ(scm.description, "Соединение Velto VPN: поднимает туннель и следит, чтобы он держался.");
  EXPECT_EQ(scm.created->command.program, kSelf);
  EXPECT_EQ(scm.created->command.args, std::vector<std::string>{"run"});
  EXPECT_EQ(scm.accessList,
            "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWRPWPLORC;;;IU)"
            "(A;;CCLCSWLOCRRC;;;SU)");
  EXPECT_EQ(scm.state, platform::ServiceState::Running);
}

TEST_F(InstallTest, EveryInstallLeavesOneLineInBothLogs) {
  EXPECT_FALSE(service::install(env));
  EXPECT_FALSE(service::install(env));  // running by now
  EXPECT_EQ(out.str(), "служба поставлена и запущена\nслужба уже запущена\n");
  scm.privileged = false;
  EXPECT_TRUE(service::install(env));

  EXPECT_EQ(installLog(),
            "2025-03-07 14:05:09  установка: служба поставлена и запущена\n"
            "2025-03-07 14:05:09  установка: служба поставлена и запущена\n"
            "2025-03-07 14:05:09  установка: ОШИБКА " +
                kNoManager + "\n");
  EXPECT_EQ(diagLog(),
            "03-07 14:05:09  служба  установка прошла, служба запущена\n"
            "03-07 14:05:09  служба  установка прошла, служба запущена\n"
            "03-07 14:05:09  служба  установка не удалась: " +
                kNoManager + "\n");
}

TEST_F(InstallTest, InstallLogAppendsToWhatIsThere) {
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(platform::appendFile(folder / "install.log", "старая строка\n"));
  service::note(env, base::Error("x"));
  EXPECT_EQ(installLog(), "старая строка\n2025-03-07 14:05:09  установка: ОШИБКА x\n");
}

struct UninstallTest : InstallTest {
  service::StateFiles files{folder};
  UninstallTest() {
    haveService(kQuotedSelf + " run", platform::ServiceState::Running);
    std::filesystem::create_directories(folder);
    files::replaceWhole(files.resumePath(), R"({"kind":"connect"})");
  }
  std::size_t statusQueries() const { return std::count(scm.calls.begin(), scm.calls.end(), "state"); }
};

TEST_F(UninstallTest, ServiceThatIgnoresTheStopIsDeletedAfterTenSeconds) {
  scm.ignoresStop = true;
  EXPECT_FALSE(service::uninstall(env, {"veltovpn-service", "uninstall"}));
  // Queried at 0, 300, ... 9900 ms; the wait after the last query ends past the limit.
  EXPECT_EQ(statusQueries(), 34u);
  EXPECT_EQ(clock, 10200ms);
  EXPECT_EQ(scm.calls.back(), "remove");
  EXPECT_FALSE(scm.installed);
  EXPECT_EQ(out.str(), "служба снята\n");
}

TEST_F(UninstallTest, DeletesAsSoonAsTheServiceHasStopped) {
  scm.stopQueries = 2;
  EXPECT_FALSE(service::uninstall(env, {"veltovpn-service", "uninstall"}));
  EXPECT_EQ(scm.calls, (Calls{"connect full", "open VeltoVPN full", "stop", "state", "state", "state", "remove"}));
  EXPECT_EQ(clock, 600ms);
  EXPECT_EQ(killSwitchDisabled, 1);  // its failure does not count
  EXPECT_EQ(out.str(), "служба снята\n");
}

TEST_F(UninstallTest, StoppedOrUnknownStateDeletesAtOnce) {
  for (bool statusFails : {false, true}) {
    scm.calls.clear();
    scm.installed = true;
    scm.state = platform::ServiceState::Stopped;  // the stop is refused as not active, which changes nothing
    scm.statusFails = statusFails;
    EXPECT_FALSE(service::uninstall(env, {}));
    EXPECT_EQ(scm.calls, (Calls{"connect full", "open VeltoVPN full", "stop", "state", "remove"}));
  }
  EXPECT_EQ(clock, 0ms);
}

TEST_F(UninstallTest, ResumeRecordStaysOnlyForAnExactUpgrade) {
  struct Case {
    std::vector<std::string> args;
    bool kept;
  };
  const Case cases[] = {
      {{"veltovpn-service", "uninstall", "--upgrade"}, true},
      {{"veltovpn-service", "UNINSTALL", "x", "--upgrade"}, true},
      {{"veltovpn-service", "uninstall"}, false},
      {{"veltovpn-service", "uninstall", "--UPGRADE"}, false},
      {{"veltovpn-service", "uninstall", "--upgrade=1"}, false},
  };
  for (const auto& c : cases) {
    files::replaceWhole(files.resumePath(), R"({"kind":"connect"})");
    scm.installed = true;
    EXPECT_FALSE(service::uninstall(env, c.args));
    EXPECT_EQ(files.resumeExists(), c.kept) << c.args.back();
  }
}

TEST_F(UninstallTest, FailuresStopBeforeTheRecordAndTheKillSwitch) {
  struct Case {
    const char* name;
    std::function<void(FakeServiceControl&)> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"not elevated", [](FakeServiceControl& s) { s.privileged = false; }, kNoManager},
      {"not installed", [](FakeServiceControl& s) { s.installed = false; }, "служба VeltoVPN не найдена"},
      {"deletion refused", [](FakeServiceControl& s) { s.removeError = base::Error("Отказано в доступе (5)"); },
       "Отказано в доступе (5)"},
  };
  for (const auto& c : cases) {
    scm = FakeServiceControl{};
    haveService(kQuotedSelf, platform::ServiceState::Stopped);
    c.arrange(scm);
    auto result = service::uninstall(env, {});
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->text(), c.error);
    EXPECT_TRUE(files.resumeExists()) << c.name;
  }
  EXPECT_EQ(killSwitchDisabled, 0);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
