#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "platform/service_control.hpp"

// The service manager on Linux: systemd, driven by `systemctl` argument lists
// and a unit file of our own. The system calls come in through the
// constructor, so that the argument lists are tested without touching the
// machine's systemd.
namespace platform {

inline constexpr std::string_view kSystemctl = "/usr/bin/systemctl";
inline constexpr std::string_view kPkexec = "/usr/bin/pkexec";

// "veltovpn.service" for "VeltoVPN".
std::string unitName(std::string_view serviceName);

// The words of a command line in systemd's ExecStart= syntax: plain when they
// need nothing else, otherwise in double quotes with C escapes; "%" and "$"
// doubled everywhere, since systemd expands them even inside quotes.
std::string execLine(const ServiceCommand& command);

// The unit file: started at boot with the rest of the system, run as root,
// never restarted after a failure.
std::string unitText(const ServiceConfig& config);

class SystemdControl final : public ServiceControl {
 public:
  using Run =
      std::function<base::Result<ProcessResult>(const std::string& program, const std::vector<std::string>& args)>;
  // `unitFolder` is where unit files of the administrator live; `privileged`
  // says whether the process runs as root.
  SystemdControl(Run run, std::filesystem::path unitFolder, bool privileged)
      : run_(std::move(run)), unitFolder_(std::move(unitFolder)), privileged_(privileged) {}

  base::Result<std::unique_ptr<ServiceManager>> connect(ManagerAccess access) override;
  // As root the program runs directly, otherwise through pkexec and its
  // password prompt. Both wait for the program to end.
  MaybeControlError runElevated(const std::string& program, const std::vector<std::string>& args) override;

 private:
  Run run_;
  std::filesystem::path unitFolder_;
  bool privileged_;
};

}  // namespace platform
