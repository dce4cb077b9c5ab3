#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

// The current user's own folder and files: what the desktop program keeps for
// the person signed in to the computer, readable by that person alone.
namespace platform {

// Where per-user settings live when APPDATA is not set. Windows: the user's
// roaming application data folder. Linux: $XDG_CONFIG_HOME, else ~/.config.
base::Result<std::string> defaultUserConfigRoot();

// Creates the folder and any missing parents; the folder itself, when made
// here, is the owner's alone (Linux: 0700; Windows: full access for the user,
// nothing inherited).
base::MaybeError makeUserFolder(const std::filesystem::path& dir);

// Creates a new file that must not exist yet, owner-only, writes `data` and
// flushes it to disk. On failure nothing is left behind.
base::MaybeError writeNewUserFile(const std::filesystem::path& path, std::string_view data);

// Moves `from` over `to` in one step: a reader sees the old file or the new
// one, never a mix.
base::MaybeError replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace platform
