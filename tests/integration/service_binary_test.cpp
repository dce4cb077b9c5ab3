// The real service program, started on a temporary data folder and driven
// over its real control channel: a unix socket on Linux, the named pipe under
// Wine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "common/files.hpp"
#include "journal/journal.hpp"
#include "platform/local_channel.hpp"
#include "support/channel_client.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/silent_listener.hpp"
#endif

namespace {

using namespace std::chrono_literals;
using testing_support::ChannelClient;
using testing_support::ChildProcess;
using testing_support::TempDir;

std::string serviceProgram() {
  std::string path = SERVICE_BINARY;
#ifdef _WIN32
  // The build records a Linux path; Wine shows the Linux root as drive Z:.
  if (!path.empty() && path[0] == '/') {
    for (auto& c : path) c = c == '/' ? '\\' : c;
    path = "Z:" + path;
  }
#endif
  return path;
}

class Service : public ::testing::Test {
 protected:
  // `ownNetwork` false: on this machine's loopback, for a test that needs its
  // core to reach loopback; it must leave the kill switch off.
  std::unique_ptr<ChildProcess> start(const TempDir& dir, std::vector<std::string> args,
                                      [[maybe_unused]] bool ownNetwork = true) {
    // Nothing outside this machine is ever contacted: the check URL points at loopback.
    std::map<std::string, std::string> env{{"ProgramData", text(dir.path())},
                                           {"VELTOVPN_CHECK_URL", "http://127.0.0.1:9/generate_204"}};
#ifndef _WIN32
    env["VELTOVPN_SOCKET"] = channel_;
    // The service clears and lifts its kill switch at start and stop; as root
    // that would reach this machine's own firewall, so it gets a network
    // namespace of its own (the control socket is a file and still reachable).
    if (ownNetwork && ::geteuid() == 0 && std::filesystem::exists("/usr/bin/unshare")) {
      args.insert(args.begin(), {"--net", "--", serviceProgram()});
      return std::make_unique<ChildProcess>("/usr/bin/unshare", args, env, dir / "stderr");
    }
#endif
    return std::make_unique<ChildProcess>(serviceProgram(), args, env, dir / "stderr");
  }
  static std::string text(const std::filesystem::path& p) { return p.string(); }
  std::vector<std::string> journalFile(const TempDir& dir) {
    auto data = files::readAll(dir / "VeltoVPN" / "journal.txt");
    return data ? journal::splitFile(*data) : std::vector<std::string>{};
  }
  // Polls the journal file until a line starts with `prefix` (after the time).
  bool journalHas(const TempDir& dir, const std::string& prefix, int polls = 500) {
    for (int i = 0; i < polls; ++i) {
      for (const auto& l : journalFile(dir))
        if (textOf(l).rfind(prefix, 0) == 0) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  static std::string textOf(const std::string& line) { return line.size() > 16 ? line.substr(16) : ""; }

  TempDir dir_;
#ifdef _WIN32
  std::string channel_ = platform::controlChannelName();
#else
  std::string channel_ = (dir_ / "run" / "veltovpn.sock").string();
#endif
};

TEST_F(Service, DebugStartsAndAnswersOverTheChannel) {
  std::string seeded;
  for (int i = 1; i <= 399; ++i) seeded += "01.01 00:00:00  старая " + std::to_string(i) + "\n";
  std::filesystem::create_directories(dir_ / "VeltoVPN");
  files::replaceWhole(dir_ / "VeltoVPN" / "journal.txt", seeded);

  auto svc = start(dir_, {"debug"});
  ChannelClient c(channel_);
  ASSERT_TRUE(c.connected());

  auto status = c.ask(R"({"kind":"status"})");
  EXPECT_TRUE(status.OK);
  ASSERT_TRUE(status.Status);
  EXPECT_EQ(status.Status->Phase, "off");
  EXPECT_EQ(c.ask(R"({"kind":"version"})").Version, VELTOVPN_VERSION);
  EXPECT_EQ(c.ask("{}").Error, "неизвестная команда ");

  auto lines = c.ask(R"({"kind":"journal"})").Journal;
  ASSERT_EQ(lines.size(), 400u);  // the seeded lines and the start's, the oldest dropped
  EXPECT_NE(lines[0], "01.01 00:00:00  старая 1");
  auto seededEnd = std::find(lines.begin(), lines.end(), "01.01 00:00:00  старая 399");
  ASSERT_NE(seededEnd, lines.end());
  // The channel comes up on its own thread, so the start lines may come in either order.
  std::set<std::string> started;
  for (auto it = seededEnd + 1; it != lines.end(); ++it) started.insert(textOf(*it));
  EXPECT_TRUE(started.count("канал связи поднят: " + channel_));
  EXPECT_TRUE(started.count(std::string("служба запущена, версия ") + VELTOVPN_VERSION));
  EXPECT_EQ(journalFile(dir_), lines);

  auto diagLog = files::readAll(dir_ / "VeltoVPN" / "veltovpn.log");
  ASSERT_TRUE(diagLog);
  EXPECT_NE(diagLog->find("  служба  служба запущена, версия "), std::string::npos);
}

// Until the proxy core is part of the service, a connection fails with a
// reason a person can read, and the service stays usable.
// A document the core cannot use fails the attempt with the core's reason.
TEST_F(Service, ConnectFailsHonestlyWhenTheCoreRefusesTheDocument) {
  auto svc = start(dir_, {"debug"});
  ChannelClient c(channel_);
  ASSERT_TRUE(c.connected());
  auto reply = c.ask(R"({"kind":"connect","node":"{\"code\":\"t1\",\"host\":\"127.0.0.1\",)"
                     R"(\"profiles\":[{\"transport\":\"ws\"}]}","uuid":"u","mode":"proxy"})");
  EXPECT_FALSE(reply.OK);
  EXPECT_EQ(reply.Error,
            "ядро не приняло конфиг: выход proxy: settings.vnext[0].users[0].id: "
            "идентификатор пользователя не UUID вида xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx");
  ASSERT_TRUE(reply.Status);
  EXPECT_EQ(reply.Status->Phase, "error");
  EXPECT_EQ(c.ask(R"({"kind":"status"})").Status->Phase, "error");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "VeltoVPN" / "resume.json"));
}

// A connect whose node nests 200000 levels in a 400 KB line, well inside the
// line cap, and a control line nesting as deep: both are refused, and the
// service still answers on a new connection.
TEST_F(Service, DeeplyNestedLinesAreRefusedAndTheServiceLives) {
  auto svc = start(dir_, {"debug"});
  ChannelClient c(channel_);
  ASSERT_TRUE(c.connected());
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  auto reply = c.ask(R"({"kind":"connect","node":"{\"code\":\"t1\",\"profiles\":[{\"alpn\":)" + deep +
                     R"(}]}","uuid":"5f0c8a3e-1d2b-4c5d-9e8f-a1b2c3d4e5f6","mode":"proxy"})");
  EXPECT_FALSE(reply.OK);
  EXPECT_EQ(reply.Error.rfind("нода не разобрана: ", 0), 0u) << reply.Error;
  EXPECT_EQ(c.ask(R"({"kind":"status","x":)" + deep + "}").Error, "команда не разобрана");

  ChannelClient again(channel_);
  ASSERT_TRUE(again.connected());
  auto status = again.ask(R"({"kind":"status"})");
  EXPECT_TRUE(status.OK);
  ASSERT_TRUE(status.Status);
  EXPECT_EQ(status.Status->Phase, "off");
}

// More silent connections than the service keeps, each holding part of a
// line: a status request still gets its answer.
TEST_F(Service, IdleConnectionsCannotCrowdOutAStatus) {
  auto svc = start(dir_, {"debug"});
  std::vector<std::unique_ptr<ChannelClient>> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<ChannelClient>(channel_));
    ASSERT_TRUE(idle.back()->connected()) << i;
    idle.back()->send(R"({"kind":"stat)");
  }
  ChannelClient c(channel_);
  ASSERT_TRUE(c.connected());
  auto status = c.ask(R"({"kind":"status"})");
  EXPECT_TRUE(status.OK);
  ASSERT_TRUE(status.Status);
  EXPECT_TRUE(idle.front()->closedByServer(5s));
}

// The core's warnings name the destinations of the user's traffic; the
// diagnostic log, which other local users can read, never gets them.
TEST_F(Service, CoreWarningsStayOutOfTheDiagnosticLog) {
  // Its only firewall step is removing its own table, which does not exist.
  auto svc = start(dir_, {"debug"}, false);
  ChannelClient c(channel_);
  ASSERT_TRUE(c.connected());
  // Nobody listens on port 9: every request through the tunnel fails to dial,
  // and the core warns about the check URL's destination.
  auto reply = c.ask(R"({"kind":"connect","node":"{\"code\":\"t1\",\"host\":\"127.0.0.1\",\"port\":9,)"
                     R"(\"profiles\":[{\"transport\":\"tcp\",\"security\":\"none\"}]}",)"
                     R"("uuid":"5f0c8a3e-1d2b-4c5d-9e8f-a1b2c3d4e5f6","mode":"proxy"})");
  EXPECT_FALSE(reply.OK);
  EXPECT_EQ(reply.Error.find("ядро не приняло конфиг"), std::string::npos) << reply.Error;
  std::optional<std::string> debugOutput;
  for (int i = 0; i < 250; ++i) {
    debugOutput = files::readAll(dir_ / "stderr");
    if (debugOutput && debugOutput->find("ядро: соединение с 127.0.0.1:9 ") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(debugOutput);
  EXPECT_NE(debugOutput->find("ядро: соединение с 127.0.0.1:9 "), std::string::npos) << *debugOutput;
  auto diagLog = files::readAll(dir_ / "VeltoVPN" / "veltovpn.log");
  ASSERT_TRUE(diagLog);
  EXPECT_EQ(diagLog->find("ядро:"), std::string::npos) << *diagLog;
  EXPECT_EQ(diagLog->find("127.0.0.1:9"), std::string::npos) << *diagLog;
}

// Clients that connect and leave at once (on Windows the pipe then answers
// ERROR_NO_DATA) never cost the service its channel.
TEST_F(Service, ClientsThatLeaveAtOnceDoNotCloseTheChannel) {
  auto svc = start(dir_, {"debug"});
  ChannelClient c(channel_);
  ASSERT_TRUE(c.connected());
  for (int i = 0; i < 200; ++i) platform::dialLocal(channel_, 2s);
  ChannelClient after(channel_);
  ASSERT_TRUE(after.connected());
  EXPECT_TRUE(after.ask(R"({"kind":"status"})").OK);
  EXPECT_TRUE(c.ask(R"({"kind":"status"})").OK);
  EXPECT_FALSE(journalHas(dir_, "✕ канал связи закрылся", 1));
}

TEST_F(Service, UnknownActionExitsWithTwo) {
  auto svc = start(dir_, {"Start", "x"});
  EXPECT_EQ(svc->waitExit(), 2);
  EXPECT_EQ(files::readAll(dir_ / "stderr"), "неизвестная команда \"start\"\n");
}

#ifdef _WIN32

TEST_F(Service, RunOutsideTheServiceManagerExitsWithOne) {
  auto svc = start(dir_, {"Run"});
  EXPECT_EQ(svc->waitExit(), 1);
  EXPECT_TRUE(journalHas(dir_, "✕ служба не запустилась: "));
}

#else

TEST_F(Service, DebugDiesOfTheSignalWithoutShutdownSteps) {
  auto svc = start(dir_, {"debug"});
  ChannelClient c(channel_);
  ASSERT_TRUE(c.connected());
  svc->signal(SIGTERM);
  EXPECT_TRUE(svc->waitKilledBySignal());
  EXPECT_FALSE(journalHas(dir_, "служба останавливается"));
}

TEST_F(Service, RunStopsWithShutdownStepsOnSigterm) {
  auto svc = start(dir_, {"RUN"});
  ChannelClient c(channel_);
  ASSERT_TRUE(c.connected());
  EXPECT_TRUE(c.ask(R"({"kind":"status"})").OK);
  svc->signal(SIGTERM);
  EXPECT_EQ(svc->waitExit(), 0);
  std::vector<std::string> texts;
  for (const auto& l : journalFile(dir_)) texts.push_back(textOf(l));
  auto stopping = std::find(texts.begin(), texts.end(), "служба останавливается");
  ASSERT_NE(stopping, texts.end());
  EXPECT_NE(std::find(stopping, texts.end(), "VPN выключен в приложении"), texts.end());
  EXPECT_FALSE(std::filesystem::exists(channel_));
}

// A stop while a connect hangs in its proof ends the process at once (the
// proof alone may take twelve seconds), and a copy started right after gets
// the channel.
TEST_F(Service, StopDuringAHangingConnectExitsPromptlyAndFreesTheChannel) {
  SilentListener server;
  auto svc = start(dir_, {"run"}, false);
  {
    ChannelClient c(channel_);
    ASSERT_TRUE(c.connected());
  }
  std::string node = R"({"code":"t1","host":"127.0.0.1","port":)" + std::to_string(server.port()) +
                     R"(,"profiles":[{"transport":"ws","path":"/vless","sni":"vless.test"}]})";
  nlohmann::json line = {
      {"kind", "connect"}, {"node", node}, {"uuid", "5f0c8a3e-1d2b-4c5d-9e8f-a1b2c3d4e5f6"}, {"mode", "proxy"}};
  std::thread connecting([&] {
    ChannelClient c(channel_);
    c.send(line.dump() + "\n");
    c.readLine(20s);
  });
  bool hanging = false;
  for (int i = 0; i < 200 && !hanging; ++i) {
    ChannelClient c(channel_);
    auto reply = c.ask(R"({"kind":"status"})");
    hanging = reply.Status && reply.Status->Phase == "connecting" && journalHas(dir_, "нода t1, пробую", 1);
    if (!hanging) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(hanging);
  svc->signal(SIGTERM);
  EXPECT_EQ(svc->waitExit(5s), 0);
  connecting.join();
  EXPECT_TRUE(journalHas(dir_, "VPN выключен в приложении"));

  auto again = start(dir_, {"debug"});
  ChannelClient c(channel_);
  ASSERT_TRUE(c.connected());
  EXPECT_TRUE(c.ask(R"({"kind":"status"})").OK);
  EXPECT_FALSE(journalHas(dir_, "✕ канал связи закрылся", 1));
}

TEST_F(Service, KeepsRunningWhenTheChannelIsTaken) {
  auto first = start(dir_, {"debug"});
  ChannelClient c(channel_);
  ASSERT_TRUE(c.connected());

  TempDir other;
  auto second = start(other, {"debug"});
  EXPECT_TRUE(journalHas(other, "✕ канал связи закрылся: канал не поднялся: "));
  EXPECT_TRUE(journalHas(other, "служба запущена, версия "));
  EXPECT_TRUE(c.ask(R"({"kind":"status"})").OK);
}

// Only root can take on other users' identities to try the socket as them.
TEST_F(Service, ServesRootAndLoginUsersOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  auto svc = start(dir_, {"debug"});
  {
    ChannelClient c(channel_);
    ASSERT_TRUE(c.connected());
  }
  struct Case {
    uid_t uid;
    bool served;
  } cases[] = {{1000, true}, {65534, false}, {2, false}};
  for (const auto& cs : cases) {
    pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(cs.uid) != 0 || ::setuid(cs.uid) != 0) ::_exit(3);
      auto conn = platform::dialLocal(channel_, 500ms);
      if (!conn) ::_exit(4);
      auto deadline = std::chrono::steady_clock::now() + 5s;
      if ((*conn)->writeAll("{\"kind\":\"status\"}\n", deadline)) ::_exit(0);  // closed before we wrote
      char buf[256];
      auto n = (*conn)->readSome(buf, sizeof buf, deadline);
      ::_exit(n && *n > 0 ? 1 : 0);
    }
    int st = 0;
    ::waitpid(child, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), cs.served ? 1 : 0) << "uid " << cs.uid;
  }
}

#endif

}  // namespace
