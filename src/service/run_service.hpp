#pragma once

#include <string>

#include "journal/journal.hpp"

namespace service {

// Everything the service does at start, then either waits until the process
// is killed (debugging) or runs under the system's service manager. Returns
// the process exit code.
int runService(bool debugging, journal::Journal& journal, const std::string& version);

}  // namespace service
