#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A program started by a test, killed when the test ends if it still runs.
class ChildProcess {
 public:
  // `env` is added to the test's own environment; standard error goes to `stderrFile`.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::filesystem::path& stderrFile);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit code once the program has ended within the limit; nullopt when
  // it is still running or ended by a signal.
  std::optional<int> waitExit(std::chrono::milliseconds limit = std::chrono::seconds(20));
  void kill();

#ifndef _WIN32
  void signal(int sig);
  // True when the program ended by a signal within the limit.
  bool waitKilledBySignal(std::chrono::milliseconds limit = std::chrono::seconds(10));
#endif

 private:
  bool reap(std::chrono::milliseconds limit);

#ifdef _WIN32
  void* process_ = nullptr;
#else
  int pid_ = -1;
#endif
  bool ended_ = false;
  int status_ = 0;
};

}  // namespace testing_support
