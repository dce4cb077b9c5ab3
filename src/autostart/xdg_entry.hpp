#pragma once

#include <string>

#include "base/error.hpp"

// Start at login on Linux: the XDG autostart file veltovpn.desktop in
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart), which the session
// starts at login, holding the desktop entry the caller built.
namespace autostart {

// Creates or replaces the file with `text`, readable by the user alone.
base::MaybeError writeXdgEntry(const std::string& text);

// A file that is already absent is no error.
base::MaybeError removeXdgEntry();

}  // namespace autostart
