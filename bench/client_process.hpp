#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// What /proc tells about a running process: CPU time of all its threads and
// its resident memory now and at its peak.
struct ProcessUsage {
  double cpuSeconds = 0;  // user + system
  double rssMB = 0;       // VmRSS
  double hwmMB = 0;       // VmHWM
};

// A proxy client under measurement, started as a process of its own so that
// its CPU time and memory can be read from /proc the same way whatever the
// program is. It dies with the benchmark (more exactly, with the thread that
// started it), and is stopped when it goes away.
class ClientProcess {
 public:
  // `env` is added to the benchmark's own environment; standard output and
  // standard error go to `logFile`.
  ClientProcess(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, const std::filesystem::path& logFile);
  ~ClientProcess();
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  // True while the process has not ended.
  bool running();
  std::optional<ProcessUsage> usage() const;
  // SIGTERM, then SIGKILL if it has not ended within the limit.
  void stop(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  int pid_ = -1;
};

}  // namespace bench
