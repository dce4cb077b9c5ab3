#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "common/diag.hpp"
#include "platform/service_control.hpp"
#include "platform/system.hpp"

// The service program installing and removing itself.
namespace service {

inline constexpr std::string_view kDisplayName = "Velto VPN";
inline constexpr std::string_view kDescription = "Соединение Velto VPN: поднимает туннель и следит, чтобы он держался.";

// SYSTEM and Administrators as usual; interactive users may also start and
// stop the service, so that the desktop program restarts it without asking
// for elevation.
inline constexpr std::string_view kAccessList =
    "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWRPWPLORC;;;IU)(A;;CCLCSWLOCRRC;;;SU)";

inline constexpr std::chrono::milliseconds kStopWaitLimit{10000};
inline constexpr std::chrono::milliseconds kStopPollEvery{300};

// Time for the removal's wait for the service to stop.
struct StopWait {
  std::function<std::chrono::milliseconds()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Everything installation and removal reach outside themselves.
struct InstallEnv {
  platform::ServiceControl& control;
  std::function<base::Result<std::string>()> selfPath;
  std::ostream& out;
  std::ostream& err;
  diag::Log& log;
  std::function<platform::LocalTime()> now;
  // The data folder: the installation log and the resume record live there.
  std::filesystem::path dataFolder;
  std::function<base::MaybeError()> disableKillSwitch;
  StopWait wait;
};

// Sets up and starts the service, then notes the outcome in both logs.
base::MaybeError install(const InstallEnv& env);

// Creates the service, or points an existing one at this program; opens it to
// interactive users; starts it.
base::MaybeError setupService(const InstallEnv& env);

// Whether the configured command line starts `program`: the program part is
// quoted or ends at the first blank, and letter case does not count.
bool sameExe(std::string_view configured, std::string_view program);

// Failures are printed on `err`; installation goes on without the access list.
void allowUser(platform::Service& service, std::ostream& err);

// Starts the service unless it runs already, without waiting for it.
base::MaybeError startService(platform::Service& service, std::ostream& out);

// "2025-03-07 14:05:09  установка: " + the outcome + "\n".
std::string installLogLine(const platform::LocalTime& t, const base::MaybeError& result);

// The diagnostic-log line and the installation-log line; failures to write are
// ignored.
void note(const InstallEnv& env, const base::MaybeError& result);

// Stops and deletes the service. `args` is the whole command line: with
// "--upgrade" among them the resume record stays for the next installation.
base::MaybeError uninstall(const InstallEnv& env, const std::vector<std::string>& args);

}  // namespace service
