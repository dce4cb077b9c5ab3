#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

// Installing, looking at and steering the service through the system's
// service manager: the Service Control Manager on Windows, systemd on Linux.
// The decisions (what to create, when to start, which errors to shrug off)
// are the callers'; the backends only make the calls.
namespace platform {

// What the service program and the desktop program agree on about the service.
inline constexpr std::string_view kServiceName = "VeltoVPN";
// The one-line results of the install action, in the service's data folder.
inline constexpr std::string_view kInstallLogFile = "install.log";
// The service program's file name; the desktop program expects it in its own folder.
#ifdef _WIN32
inline constexpr std::string_view kServiceProgramFile = "veltovpn-service.exe";
#else
inline constexpr std::string_view kServiceProgramFile = "veltovpn-service";
#endif

// Full access is for installing and removing; connecting is enough to open a
// service with the narrower rights below.
enum class ManagerAccess { Full, Connect };

// Each caller asks for no more than it needs: ordinary users hold only the
// narrower rights on the service object.
enum class ServiceAccess { Full, QueryStatus, StartAndQuery, StartStopAndQuery };

// Other: starting, stopping, pausing or paused.
enum class ServiceState { Stopped, Running, Other };

// The cases of a failed start, stop or elevated start that callers tell apart.
enum class ControlFault { Other, NotActive, AlreadyRunning, Cancelled };

struct ControlError {
  ControlFault fault;
  base::Error error;
};
using MaybeControlError = std::optional<ControlError>;

// The access list arrives as SDDL text; reading it and applying it fail with
// different messages.
enum class AccessStep { Parse, Apply };

struct AccessError {
  AccessStep step;
  base::Error error;
};

// A program and its arguments, each backend writing them in its manager's
// own command-line syntax.
struct ServiceCommand {
  std::string program;
  std::vector<std::string> args;
};

// What is given when the service is created. The rest is fixed by the
// backends: a process of its own, started at boot, running as the system, no
// dependencies, no restart after a failure. The description is a step of its
// own, so that its failure is not taken for a failed creation.
struct ServiceConfig {
  std::string name;
  std::string displayName;
  ServiceCommand command;
};

// One opened service; closed with the object.
class Service {
 public:
  virtual ~Service() = default;
  // The configured command line, exactly as the manager holds it.
  virtual base::Result<std::string> commandLine() = 0;
  // Changes the command and nothing else of the configuration.
  virtual base::MaybeError setCommand(const ServiceCommand& command) = 0;
  // The longer text that the manager shows beside the display name.
  virtual base::MaybeError setDescription(std::string_view text) = 0;
  virtual std::optional<AccessError> setAccessList(std::string_view sddl) = 0;
  virtual base::Result<ServiceState> state() = 0;
  // Both return once the manager took the request, without waiting for the
  // service to get there.
  virtual MaybeControlError start() = 0;
  virtual MaybeControlError stop() = 0;
  // Marks the service for deletion; it goes once it has stopped.
  virtual base::MaybeError remove() = 0;
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  virtual base::Result<std::unique_ptr<Service>> open(std::string_view name, ServiceAccess access) = 0;
  virtual base::Result<std::unique_ptr<Service>> create(const ServiceConfig& config) = 0;
};

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  virtual base::Result<std::unique_ptr<ServiceManager>> connect(ManagerAccess access) = 0;
  // Starts `program` with administrator rights, after the system's prompt
  // where it has one. A prompt the user declined is ControlFault::Cancelled.
  virtual MaybeControlError runElevated(const std::string& program, const std::vector<std::string>& args) = 0;
};

ServiceControl& systemServiceControl();

}  // namespace platform
