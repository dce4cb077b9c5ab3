#include "client_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace bench {
namespace {

// The value in kB of one "Name:   N kB" line of /proc/<pid>/status, as MB.
std::optional<double> statusMB(const std::string& status, const std::string& name) {
  auto at = status.find("\n" + name + ":");
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(status.c_str() + at + name.size() + 2, nullptr) / 1024.0;
}

}  // namespace

ClientProcess::ClientProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env, const std::filesystem::path& logFile) {
  // Everything the child needs is prepared before fork: after it, only calls
  // that are safe in a child of a threaded process remain.
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> envStore;
  for (const auto& [k, v] : merged) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log < 0) return;
  int parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // A benchmark that crashes or is interrupted takes its clients with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(log);
}

ClientProcess::~ClientProcess() { stop(); }

bool ClientProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
  pid_ = -1;
  return false;
}

std::optional<ProcessUsage> ClientProcess::usage() const {
  if (pid_ <= 0) return std::nullopt;
  std::string proc = "/proc/" + std::to_string(pid_);
  std::ifstream statFile(proc + "/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // The program's name sits in parentheses and may hold spaces; the fields
  // after it are plain numbers, utime and stime being the 12th and 13th.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i == 12) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 13) stime = std::strtoull(field.c_str(), nullptr, 10);
  }

  std::ifstream statusFile(proc + "/status");
  std::string status =
      "\n" + std::string((std::istreambuf_iterator<char>(statusFile)), std::istreambuf_iterator<char>());
  auto rss = statusMB(status, "VmRSS");
  auto hwm = statusMB(status, "VmHWM");
  if (!rss || !hwm) return std::nullopt;
  return ProcessUsage{static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK)), *rss, *hwm};
}

void ClientProcess::stop(std::chrono::milliseconds limit) {
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace bench
