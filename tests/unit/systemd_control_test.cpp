// The Linux service manager without touching this machine's systemd: every
// systemctl and pkexec run is recorded and answered by the test, and units go
// to a temporary folder.
#include "platform/posix/systemd_control.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "common/files.hpp"
#include "service/install.hpp"
#include "support/temp_dir.hpp"

namespace {

using Args = std::vector<std::string>;

// The space in the path makes quoting necessary wherever this command is written to a unit.
const platform::ServiceConfig kConfig{"VeltoVPN", "Velto VPN", {"/opt/velto vpn/veltovpn-service", {"run"}}};

TEST(SystemdUnit, StartsTheServiceProgramWithRun) {
  EXPECT_EQ(platform::unitName("VeltoVPN"), "veltovpn.service");
  EXPECT_EQ(platform::unitText(kConfig),
            "[Unit]\n"
            "Description=Velto VPN\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart=\"/opt/velto vpn/veltovpn-service\" run\n"
            "Restart=no\n"
            "LimitNOFILE=65536\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
}

// execLine turns a command into the value of ExecStart, and a word may come out changed only by
// quoting and escaping that systemd undoes again.
TEST(SystemdUnit, ExecLineKeepsEveryWordAsGiven) {
  struct Case {
    platform::ServiceCommand command;
    const char* line;
  };
  // Plain words stay without quotes, while a space, a quote, a backslash or a non-ASCII letter
  // brings them in. An empty argument has to be written as a pair of quotes, or it would vanish
  // from the line.
  const Case cases[] = {
      {{"/usr/lib/veltovpn/veltovpn-service", {"run"}}, "/usr/lib/veltovpn/veltovpn-service run"},
      {{"/opt/a b/x", {}}, "\"/opt/a b/x\""},
      {{"/opt/a\"b/x", {""}}, "\"/opt/a\\\"b/x\" \"\""},
      {{"/opt/a\\b/x", {}}, "\"/opt/a\\\\b/x\""},
      // Specifiers and variables would be expanded even inside quotes.
      {{"/opt/100%/$HOME/x", {}}, "\"/opt/100%%/$$HOME/x\""},
      // A line feed would end the line and start a directive of its own.
      {{"/opt/x\nExecStartPre=/bin/evil", {}}, "\"/opt/x\\x0aExecStartPre=/bin/evil\""},
      {{"/opt/Велто/x", {}}, "\"/opt/Велто/x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::execLine(c.command), c.line) << c.command.program;
}

// Replaces the process runner, the unit folder and the root flag of SystemdControl, so that a test
// can compare the exact sequence of commands and read the unit file back.
struct SystemdTest : testing::Test {
  testing_support::TempDir dir;
  // One entry per run, in call order, with the program as the first word.
  std::vector<Args> runs;
  // Exit code and output by the run's words; everything else succeeds silently.
  std::map<Args, platform::ProcessResult> answers;
  // Handed over when control() builds the object, so a test sets it before that call.
  bool root = true;

  // The runner looks at runs and answers at each call, so a test may change both after the control
  // object was built. It captures this, so the object must not outlive the fixture.
  platform::SystemdControl control() {
    return platform::SystemdControl(
        [this](const std::string& program, const Args& args) -> base::Result<platform::ProcessResult> {
          Args words{program};
          words.insert(words.end(), args.begin(), args.end());
          runs.push_back(words);
          // The lookup needs the full command line, word for word. A run with another order of
          // options gets the default result and shows up only in runs.
          auto it = answers.find(words);
          return it != answers.end() ? it->second : platform::ProcessResult{};
        },
        dir.path(), root);
  }
  // The marker makes an absent unit differ from an empty one in the failure output.
  std::string unit() { return files::readAll(dir / "veltovpn.service").value_or("<нет файла>"); }
};

TEST_F(SystemdTest, InstallWritesAUnitForThisProgramAndStartsIt) {
  auto ctl = control();
  std::ostringstream out, err;
  diag::Log log;
  service::InstallEnv env{ctl,
                          [] { return base::Result<std::string>(std::string("/opt/velto vpn/veltovpn-service")); },
                          out,
                          err,
                          log,
                          [] { return platform::LocalTime{}; },
                          dir / "data",
                          [] { return base::MaybeError(); },
                          {}};
  // An answer of inactive makes the installation go on to the start; without this entry the state
  // query would get empty output.
  answers[{"/usr/bin/systemctl", "is-active", "veltovpn.service"}] = {3, "inactive\n"};
  EXPECT_FALSE(service::setupService(env));
  // The line feeds on both sides make this match the whole line, so extra words would not slip
  // through.
  EXPECT_NE(unit().find("\nExecStart=\"/opt/velto vpn/veltovpn-service\" run\n"), std::string::npos);
  // The reload comes first so that systemd knows the new unit when it is enabled, and the state is
  // asked before the start so that a running service is not started again.
  EXPECT_EQ(runs, (std::vector<Args>{
                      {"/usr/bin/systemctl", "daemon-reload"},
                      {"/usr/bin/systemctl", "enable", "veltovpn.service"},
                      {"/usr/bin/systemctl", "is-active", "veltovpn.service"},
                      {"/usr/bin/systemctl", "start", "--no-block", "--no-ask-password", "veltovpn.service"},
                  }));
  EXPECT_EQ(out.str(), "служба поставлена и запущена\n");
  EXPECT_EQ(err.str(), "");

  // The unit's command is read back as the same program, so a second install changes nothing.
  runs.clear();
  // With the same command in the unit and the service active, asking for the state is the only run
  // left: no reload, no enable, no start.
  answers[{"/usr/bin/systemctl", "is-active", "veltovpn.service"}] = {0, "active\n"};
  EXPECT_FALSE(service::setupService(env));
  EXPECT_EQ(runs, (std::vector<Args>{{"/usr/bin/systemctl", "is-active", "veltovpn.service"}}));
}

TEST_F(SystemdTest, CommandChangeRewritesOnlyTheExecStartLine) {
  auto ctl = control();
  auto manager = ctl.connect(platform::ManagerAccess::Full);
  ASSERT_TRUE(manager);
  ASSERT_TRUE((*manager)->create(kConfig));
  auto before = unit();
  auto svc = (*manager)->open("VeltoVPN", platform::ServiceAccess::Full);
  ASSERT_TRUE(svc);
  // The command comes back as it stands in the unit, quotes included, not split into words.
  EXPECT_EQ(*(*svc)->commandLine(), "\"/opt/velto vpn/veltovpn-service\" run");
  runs.clear();
  // The new path needs no quotes and there are no arguments, so both the quotes and the word run
  // have to disappear.
  EXPECT_FALSE((*svc)->setCommand({"/usr/lib/veltovpn/veltovpn-service", {}}));
  EXPECT_EQ(*(*svc)->commandLine(), "/usr/lib/veltovpn/veltovpn-service");
  // The expected text is the old unit with one line exchanged. The length runs from ExecStart= up
  // to the line feed, which stays, so a change to any other line fails the comparison.
  auto expected = before;
  auto at = expected.find("ExecStart=");
  expected.replace(at, expected.find('\n', at) - at, "ExecStart=/usr/lib/veltovpn/veltovpn-service");
  EXPECT_EQ(unit(), expected);
  // systemd keeps using the command it loaded before until it reloads its units.
  EXPECT_EQ(runs, (std::vector<Args>{{"/usr/bin/systemctl", "daemon-reload"}}));
}

TEST_F(SystemdTest, StatesFromIsActive) {
  // Written by hand instead of through create(), since opening a service needs no more than a unit
  // file of that name.
  std::ofstream(dir / "veltovpn.service") << "[Service]\nExecStart=/x run\n";
  auto ctl = control();
  auto svc = (*ctl.connect(platform::ManagerAccess::Connect))->open("VeltoVPN", platform::ServiceAccess::QueryStatus);
  ASSERT_TRUE(svc);
  struct Case {
    platform::ProcessResult answer;
    std::optional<platform::ServiceState> state;
  };
  // The printed word decides, not the exit code: 3 comes with inactive and failed, both Stopped,
  // but also with deactivating, which is Other. Likewise 0 covers both active and activating.
  // Empty output gives an error instead of a state.
  const Case cases[] = {
      {{0, "active\n"}, platform::ServiceState::Running},     {{3, "inactive\n"}, platform::ServiceState::Stopped},
      {{3, "failed\n"}, platform::ServiceState::Stopped},     {{0, "activating\n"}, platform::ServiceState::Other},
      {{3, "deactivating\n"}, platform::ServiceState::Other}, {{1, ""}, std::nullopt},
  };
  for (const auto& c : cases) {
    answers[{"/usr/bin/systemctl", "is-active", "veltovpn.service"}] = c.answer;
    // The same service object asks systemctl anew each time, so the answer set just above takes
    // effect.
    auto st = (*svc)->state();
    EXPECT_EQ(st ? std::optional(*st) : std::nullopt, c.state) << c.answer.output;
  }
}

TEST_F(SystemdTest, ControlsAndRemoval) {
  std::ofstream(dir / "veltovpn.service") << "[Service]\nExecStart=/x run\n";
  auto ctl = control();
  auto svc = (*ctl.connect(platform::ManagerAccess::Full))->open("VeltoVPN", platform::ServiceAccess::Full);
  ASSERT_TRUE(svc);
  // Only the stop gets an answer, a failing one; the start and the removal run into the silent
  // success.
  answers[{"/usr/bin/systemctl", "stop", "--no-block", "--no-ask-password", "veltovpn.service"}] = {
      4, "Failed to stop veltovpn.service: Access denied\n"};
  EXPECT_FALSE((*svc)->start());
  auto stopped = (*svc)->stop();
  ASSERT_TRUE(stopped);
  // The error names the systemctl verb and carries the output without its final line feed.
  EXPECT_EQ(stopped->error.text(), "systemctl stop: Failed to stop veltovpn.service: Access denied");
  EXPECT_FALSE((*svc)->remove());
  EXPECT_FALSE(std::filesystem::exists(dir / "veltovpn.service"));
  // Removal disables the unit and ends with a reload, so that systemd forgets the deleted file.
  // Start and stop do not wait for the job, hence --no-block.
  EXPECT_EQ(runs, (std::vector<Args>{
                      {"/usr/bin/systemctl", "start", "--no-block", "--no-ask-password", "veltovpn.service"},
                      {"/usr/bin/systemctl", "stop", "--no-block", "--no-ask-password", "veltovpn.service"},
                      {"/usr/bin/systemctl", "disable", "veltovpn.service"},
                      {"/usr/bin/systemctl", "daemon-reload"},
                  }));
  auto manager = ctl.connect(platform::ManagerAccess::Connect);
  // With the unit file gone the service counts as not installed, even for a status query.
  EXPECT_FALSE((*manager)->open("VeltoVPN", platform::ServiceAccess::QueryStatus));
}

TEST_F(SystemdTest, OnlyRootChangesUnits) {
  root = false;
  auto ctl = control();
  // Full access is refused at the connection itself, before anything could be run or written,
  // while plain access stays open to other users.
  auto full = ctl.connect(platform::ManagerAccess::Full);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text(), "нужны права root");
  EXPECT_TRUE(ctl.connect(platform::ManagerAccess::Connect));
  EXPECT_TRUE(runs.empty());
}

TEST_F(SystemdTest, ElevationThroughPkexecUnlessRoot) {
  const Args kPkexec = {"/usr/bin/pkexec", "/opt/v/veltovpn-service", "install"};
  struct Case {
    bool root;
    int exitCode;
    std::optional<platform::ControlFault> fault;
  };
  // Only the codes pkexec uses for itself are faults: 126 for a dismissed dialog and 127 for a
  // refusal or failure. Any other code comes from the started program, so 1 is no fault.
  const Case cases[] = {
      {true, 1, std::nullopt},  // the program's own outcome is its business
      {false, 0, std::nullopt},
      {false, 1, std::nullopt},
      {false, 126, platform::ControlFault::Cancelled},
      {false, 127, platform::ControlFault::Other},
  };
  for (const auto& c : cases) {
    root = c.root;
    runs.clear();
    // Both command lines get the same answer, so the result cannot hide which one was used; the
    // check of runs tells that.
    answers[kPkexec] = answers[{"/opt/v/veltovpn-service", "install"}] = {c.exitCode, ""};
    // A new control object per case, because the root flag is handed over on construction.
    auto err = control().runElevated("/opt/v/veltovpn-service", {"install"});
    EXPECT_EQ(err ? std::optional(err->fault) : std::nullopt, c.fault) << c.exitCode;
    Args expected = c.root ? Args{"/opt/v/veltovpn-service", "install"} : kPkexec;
    EXPECT_EQ(runs, std::vector<Args>{expected});
  }
}

}  // namespace
