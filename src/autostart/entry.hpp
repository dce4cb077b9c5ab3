#pragma once

#include <string>

#include "base/error.hpp"

// Start at login: the system starts the program hidden, in the notification
// area, with the argument "--tray".
namespace autostart {

inline constexpr const char* kTrayArgument = "--tray";

// The Run value: the program's full path in double quotes, a blank, "--tray".
std::string commandLine(const std::string& programPath);

// An XDG desktop entry whose Exec line starts the program with "--tray". The
// path is quoted by the desktop-entry rules; a path with control characters
// cannot be written there and is refused.
base::Result<std::string> desktopEntry(const std::string& programPath);

// Adds the login entry for the running program, or removes it; removing an
// entry that is not there succeeds.
base::MaybeError setAutoStart(bool on);

}  // namespace autostart
