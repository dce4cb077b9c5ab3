#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.hpp"

// The bridge between the service's own control logic and the system's service
// manager. The logic (which status to report when) stays in the service; the
// backends only translate controls and statuses.
namespace platform {

enum class SvcState { StartPending, Running, StopPending };

struct SvcStatus {
  SvcState state;
  bool acceptsStop;  // stop and shutdown controls, and nothing else
};

enum class SvcControl { Stop, Shutdown, Interrogate, Other };

class SvcControls {
 public:
  virtual ~SvcControls() = default;
  // Blocks until the system sends the next control.
  virtual SvcControl next() = 0;
};

using SvcReport = std::function<void(const SvcStatus&)>;
using SvcExecute = std::function<void(SvcControls&, const SvcReport&)>;

// Hands the process to the system's service dispatcher and runs `execute` as
// the service; returns after it has returned and the stop was reported. On
// Windows it fails when the process was not started by the Service Control
// Manager; on Linux the process is the service, and SIGTERM/SIGINT stop it.
base::MaybeError runServiceDispatcher(const std::string& name, SvcExecute execute);

}  // namespace platform
