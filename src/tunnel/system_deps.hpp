#pragma once

#include "tunnel/manager.hpp"

namespace tunnel {

// The manager's real surroundings: the configuration builder, probes through
// the check entry point to the connectivity-check URL and the metrics host,
// loopback ports, the system resolver and the real clock.
Deps systemDeps(Core& core, journal::Journal& journal);

}  // namespace tunnel
