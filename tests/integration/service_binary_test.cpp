// The real service program, started on a temporary data folder and driven
// over its real control socket.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "common/files.hpp"
#include "journal/journal.hpp"
#include "support/channel_client.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::ChannelClient;
using testing_support::TempDir;

class ServiceProcess {
 public:
  ServiceProcess(const TempDir& dir, std::vector<std::string> args, const std::string& socket) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("ProgramData", dir.path().c_str(), 1);
      ::setenv("VELTOVPN_SOCKET", socket.c_str(), 1);
      int err = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 2);
      std::vector<char*> argv{const_cast<char*>(SERVICE_BINARY)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(SERVICE_BINARY, argv.data());
      ::_exit(127);
    }
  }
  ~ServiceProcess() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  void signal(int sig) { ::kill(pid_, sig); }
  // The raw wait status, once the process has ended (10 s at most).
  int wait() {
    for (int i = 0; i < 1000 && !waited_; ++i) {
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) waited_ = true;
      else std::this_thread::sleep_for(10ms);
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  int status_ = -1;
};

class Service : public ::testing::Test {
 protected:
  std::vector<std::string> journalFile() {
    auto data = files::readAll(dir_ / "VeltoVPN" / "journal.txt");
    return data ? journal::splitFile(*data) : std::vector<std::string>{};
  }
  static std::string textOf(const std::string& line) { return line.substr(16); }  // after "dd.mm hh:mm:ss  "

  TempDir dir_;
  std::string socket_ = (dir_ / "run" / "veltovpn.sock").string();
};

TEST_F(Service, DebugStartsAndAnswersOverTheSocket) {
  std::string seeded;
  for (int i = 1; i <= 399; ++i) seeded += "01.01 00:00:00  старая " + std::to_string(i) + "\n";
  std::filesystem::create_directories(dir_ / "VeltoVPN");
  files::replaceWhole(dir_ / "VeltoVPN" / "journal.txt", seeded);

  ServiceProcess svc(dir_, {"debug"}, socket_);
  ChannelClient c(socket_);
  ASSERT_TRUE(c.connected());

  auto status = c.ask(R"({"kind":"status"})");
  EXPECT_TRUE(status.OK);
  ASSERT_TRUE(status.Status);
  EXPECT_EQ(status.Status->Phase, "off");
  EXPECT_EQ(c.ask(R"({"kind":"version"})").Version, VELTOVPN_VERSION);
  EXPECT_EQ(c.ask("{}").Error, "неизвестная команда ");

  auto lines = c.ask(R"({"kind":"journal"})").Journal;
  ASSERT_EQ(lines.size(), 400u);  // 399 kept, two added, the oldest dropped
  EXPECT_EQ(lines[0], "01.01 00:00:00  старая 2");
  // The channel comes up on its own thread, so the two start lines may come in either order.
  std::set<std::string> started{textOf(lines[398]), textOf(lines[399])};
  EXPECT_EQ(started, (std::set<std::string>{"канал связи поднят: " + socket_,
                                            std::string("служба запущена, версия ") + VELTOVPN_VERSION}));
  EXPECT_EQ(journalFile(), lines);

  auto diagLog = files::readAll(dir_ / "VeltoVPN" / "veltovpn.log");
  ASSERT_TRUE(diagLog);
  EXPECT_NE(diagLog->find("  служба  служба запущена, версия "), std::string::npos);

  // Debugging runs no shutdown steps: the process just dies.
  svc.signal(SIGTERM);
  int st = svc.wait();
  EXPECT_TRUE(WIFSIGNALED(st));
  EXPECT_EQ(journalFile().size(), 400u);
}

TEST_F(Service, RunStopsWithShutdownStepsOnSigterm) {
  ServiceProcess svc(dir_, {"RUN"}, socket_);
  ChannelClient c(socket_);
  ASSERT_TRUE(c.connected());
  EXPECT_TRUE(c.ask(R"({"kind":"status"})").OK);
  svc.signal(SIGTERM);
  int st = svc.wait();
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(textOf(journalFile().back()), "служба останавливается");
  EXPECT_FALSE(std::filesystem::exists(socket_));
}

TEST_F(Service, UnknownActionExitsWithTwo) {
  ServiceProcess svc(dir_, {"Start", "x"}, socket_);
  int st = svc.wait();
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 2);
  EXPECT_EQ(files::readAll(dir_ / "stderr"), "неизвестная команда \"start\"\n");
}

TEST_F(Service, KeepsRunningWhenTheChannelIsTaken) {
  ServiceProcess first(dir_, {"debug"}, socket_);
  ChannelClient c(socket_);
  ASSERT_TRUE(c.connected());

  TempDir other;
  ServiceProcess second(other, {"debug"}, socket_);
  std::vector<std::string> lines;
  for (int i = 0; i < 200 && lines.size() < 2; ++i) {
    std::this_thread::sleep_for(20ms);
    auto data = files::readAll(other / "VeltoVPN" / "journal.txt");
    lines = data ? journal::splitFile(*data) : std::vector<std::string>{};
  }
  ASSERT_GE(lines.size(), 2u);
  bool reported = false;
  for (const auto& l : lines) reported |= textOf(l).rfind("✕ канал связи закрылся: канал не поднялся: ", 0) == 0;
  EXPECT_TRUE(reported);
  EXPECT_TRUE(c.ask(R"({"kind":"status"})").OK);
}

// Only root can take on other users' identities to try the socket as them.
TEST_F(Service, ServesRootAndLoginUsersOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  ServiceProcess svc(dir_, {"debug"}, socket_);
  {
    ChannelClient c(socket_);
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
      auto conn = platform::dialLocal(socket_, 500ms);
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

}  // namespace
