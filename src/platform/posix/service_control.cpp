#include "platform/service_control.hpp"

#include <unistd.h>

#include "platform/posix/systemd_control.hpp"

namespace platform {

ServiceControl& systemServiceControl() {
  // Fixed paths, like the system folder on Windows: what runs as root is never
  // chosen by PATH.
  static SystemdControl control(
      [](const std::string& program, const std::vector<std::string>& args) { return runProcess(program, args); },
      "/etc/systemd/system", ::geteuid() == 0);
  return control;
}

}  // namespace platform
