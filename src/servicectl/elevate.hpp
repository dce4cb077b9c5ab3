#pragma once

#include <functional>
#include <string>

#include "base/error.hpp"
#include "platform/service_control.hpp"
#include "platform/system.hpp"

// Installing the service from the desktop program: the service program's
// "install" action, started through the system's elevation prompt.
namespace servicectl {

using SelfPath = std::function<base::Result<std::string>()>;

// Returns once the elevated program has been started; how the installation
// went shows later in the service's state and in the installation log.
base::MaybeError elevateInstall(platform::ServiceControl& control, const SelfPath& selfPath = platform::selfPath);

// elevateInstall; an error goes to standard error and ends the process with code 1.
void installService(platform::ServiceControl& control);

}  // namespace servicectl
