#pragma once

#include <string>

#include "base/error.hpp"

// The entry that makes the desktop program start when the user logs in, on
// Windows: the value "VeltoVPN" under the user's Run key, holding the command
// line the caller built. (Linux reads XDG autostart files, which the program
// writes itself; see autostart/xdg_entry.)
namespace platform {

#ifdef _WIN32
// Creates or replaces the value with `text`.
base::MaybeError writeLoginEntry(const std::string& text);

// A value that is already absent is no error.
base::MaybeError removeLoginEntry();
#endif

}  // namespace platform
