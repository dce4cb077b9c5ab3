#include "support/process.hpp"

#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testing_support {

#ifdef _WIN32

namespace {
std::wstring widen(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}
}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const std::filesystem::path& stderrFile) {
  // The child inherits the environment; tests run one at a time, so setting it here is enough.
  for (const auto& [k, v] : env) SetEnvironmentVariableW(widen(k).c_str(), widen(v).c_str());
  std::wstring cmd = L"\"" + widen(program) + L"\"";
  for (const auto& a : args) cmd += L" \"" + widen(a) + L"\"";
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE err = CreateFileW(stderrFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
  } else {
    ended_ = true;
    status_ = -1;
  }
  CloseHandle(err);
}

ChildProcess::~ChildProcess() {
  if (!ended_) kill();
  if (process_ != nullptr) CloseHandle(process_);
}

void ChildProcess::kill() {
  if (ended_) return;
  TerminateProcess(process_, 137);
  reap(std::chrono::seconds(10));
}

bool ChildProcess::reap(std::chrono::milliseconds limit) {
  if (ended_) return true;
  if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  status_ = static_cast<int>(code);
  ended_ = true;
  return true;
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds limit) {
  if (!reap(limit)) return std::nullopt;
  return status_;
}

#else

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const std::filesystem::path& stderrFile) {
  pid_ = ::fork();
  if (pid_ == 0) {
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    int err = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    std::vector<std::string> copy = args;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() { kill(); }

void ChildProcess::kill() {
  if (ended_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  reap(std::chrono::seconds(10));
}

void ChildProcess::signal(int sig) { ::kill(pid_, sig); }

bool ChildProcess::reap(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ended_) {
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
      ended_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds limit) {
  if (!reap(limit) || !WIFEXITED(status_)) return std::nullopt;
  return WEXITSTATUS(status_);
}

bool ChildProcess::waitKilledBySignal(std::chrono::milliseconds limit) { return reap(limit) && WIFSIGNALED(status_); }

#endif

}  // namespace testing_support
