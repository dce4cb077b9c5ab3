#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace platform {

// One blocking lookup with the system resolver: every address, as text, in
// the resolver's order. Backends implement it; resolveHost bounds its time.
base::Result<std::vector<std::string>> lookupHost(const std::string& host);

}  // namespace platform
