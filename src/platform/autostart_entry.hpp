#pragma once

#include <string>

#include "base/error.hpp"

// The entry that makes the desktop program start when the user logs in.
// Windows: the value "VeltoVPN" under the user's Run key, holding the command
// line. Linux: the XDG autostart file veltovpn.desktop in
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart), holding a desktop
// entry. The caller builds the text in the form the system reads.
namespace platform {

enum class LoginEntryForm { CommandLine, DesktopEntry };

// What this system's entry holds.
LoginEntryForm loginEntryForm();

// Creates or replaces the entry with `text`.
base::MaybeError writeLoginEntry(const std::string& text);

// An entry that is already absent is no error.
base::MaybeError removeLoginEntry();

}  // namespace platform
