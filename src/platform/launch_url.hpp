#pragma once

#include <string>

#include "base/error.hpp"

namespace platform {

// Hands the address to the user's default browser without waiting for it.
// Windows: rundll32 url.dll,FileProtocolHandler <url>; Linux: xdg-open <url>,
// found on PATH and started without a shell. VELTOVPN_OPEN_COMMAND, when set
// and not empty, names another program to start with the address as its one
// argument, so that tests never open a real browser. The error tells that the
// program could not be started.
base::MaybeError launchUrl(const std::string& url);

}  // namespace platform
